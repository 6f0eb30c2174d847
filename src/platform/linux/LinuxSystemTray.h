#pragma once

#include "platform/SystemTray.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include <optional>

// The trays of a Linux desktop: a StatusNotifierItem host, known through
// the org.kde.StatusNotifierWatcher on the session bus and followed as the
// watcher comes, goes or gains a host; or an XEmbed tray (the owner of the
// X selection _NET_SYSTEM_TRAY_S<screen>), asked each time. The watcher is
// followed from the first question on.
//
// Qt's own QSystemTrayIcon::isSystemTrayAvailable() is not asked: before a
// watcher exists, asking it makes Qt (6.4) settle on XEmbed icons for the
// rest of the process, so an icon shown once a watcher appears would
// never reach it.
class LinuxSystemTray : public SystemTray {
    Q_OBJECT

public:
    explicit LinuxSystemTray(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    bool available() override;

private Q_SLOTS:
    void readHost();

private:
    // Starts following the watcher and its host on the bus.
    void follow();
    void watcherOwnerChanged(const QString& newOwner);
    void setHost(bool registered);
    static bool hasXEmbedTray();

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    // Unknown until first asked.
    std::optional<bool> m_host;
};
