#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

// The tray of a desktop that shows StatusNotifierItems, reduced to what a
// program needs to find it: org.kde.StatusNotifierWatcher on the session
// bus, with a host registered (unless told otherwise), recording the items
// that register. While it is on the bus, Qt's tray icons register with it
// instead of drawing an XEmbed icon.
class StandInTrayWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit StandInTrayWatcher(QDBusConnection bus = QDBusConnection::sessionBus(), bool hostRegistered = true);
    ~StandInTrayWatcher() override;

    // Whether it owns the watcher's name.
    bool isRegistered() const { return m_registered; }
    bool isHostRegistered() const { return m_host; }
    // The desktop's tray (the host) starts after its watcher, or stops.
    void setHostRegistered(bool registered);
    int protocolVersion() const { return 0; }
    // The items' bus names, in the order they registered.
    QStringList items() const { return m_items; }

    // Calls an item's Activate(x, y), as a host does on a left click.
    bool activate(const QString& item, int x, int y);

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QDBusConnection m_bus;
    QStringList m_items;
    bool m_registered = false;
    bool m_host;
};
