/*
 * Plays the tray watcher on a D-Bus connection: it exports itself under the watcher's name,
 * records items as they register and announces them by signal. A test can then take a recorded
 * name and activate that item as a host would.
 */
#include "support/StandInTrayWatcher.h"

#include <QDBusMessage>

namespace {

const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString path = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StandInTrayWatcher::StandInTrayWatcher(QDBusConnection bus, bool hostRegistered)
    : m_bus(std::move(bus))
    , m_host(hostRegistered)
{
    // The object is exported before the name is taken, so a program that sees the name appear
    // finds the object behind it. If the export fails, the name is not requested.
    m_registered = m_bus.registerObject(path, this,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                            | QDBusConnection::ExportAllProperties)
        && m_bus.registerService(service);
}

StandInTrayWatcher::~StandInTrayWatcher()
{
    m_bus.unregisterService(service);
    m_bus.unregisterObject(path);
}

bool StandInTrayWatcher::activate(const QString& item, int x, int y)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    call << x << y;
    // BlockWithGui keeps the event loop running during the wait, so an item living in this same
    // process can answer. An error reply or ten seconds of silence gives false.
    return m_bus.call(call, QDBus::BlockWithGui, 10000).type() == QDBusMessage::ReplyMessage;
}

void StandInTrayWatcher::RegisterStatusNotifierItem(const QString& item)
{
    // An item may give its object path instead of a bus name: then the
    // sender's name is where it lives.
    const QString name = item.startsWith(QLatin1Char('/')) && calledFromDBus() ? message().service() : item;
    m_items << name;
    Q_EMIT StatusNotifierItemRegistered(name);
}

void StandInTrayWatcher::RegisterStatusNotifierHost(const QString&)
{
    Q_EMIT StatusNotifierHostRegistered();
}

void StandInTrayWatcher::setHostRegistered(bool registered)
{
    // Changed before the signal, so that a listener reading the property in response gets the new
    // value.
    m_host = registered;
    if (registered)
        Q_EMIT StatusNotifierHostRegistered();
    else
        Q_EMIT StatusNotifierHostUnregistered();
}
