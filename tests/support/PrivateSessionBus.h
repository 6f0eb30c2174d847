#pragma once

#include <QProcess>
#include <QString>

// A D-Bus session bus of the test's own. While it lives,
// DBUS_SESSION_BUS_ADDRESS points at it (unless `exportAddress` is false, for
// a bus only the test's helper daemons use); create it before the first use
// of QDBusConnection::sessionBus().
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(bool exportAddress = true);
    ~PrivateSessionBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};
