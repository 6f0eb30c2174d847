/*
 * Runs dbus-daemon as a child and takes the first line it prints as the bus address, which stays
 * empty if none arrives.
 */
#include "support/PrivateSessionBus.h"

PrivateSessionBus::PrivateSessionBus(bool exportAddress)
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(15000))
        return;
    while (m_daemon.waitForReadyRead(15000)) {
        // The line can arrive in pieces, so it is read only once complete.
        if (m_daemon.canReadLine()) {
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
            break;
        }
    }
    if (exportAddress && !m_address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    m_daemon.terminate();
    m_daemon.waitForFinished(3000);
}
