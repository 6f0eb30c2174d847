#pragma once

#include "platform/SystemTray.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include <memory>
#include <optional>

// The trays of a Linux desktop: a StatusNotifierItem host, known through
// the org.kde.StatusNotifierWatcher on the session bus and followed as the
// watcher comes, goes or gains a host; or an XEmbed tray, the owner of the
// X selection _NET_SYSTEM_TRAY_S<screen>, followed through XFixes as it is
// claimed, released or its window destroyed. Both are followed from the
// first question on, and no question waits for an answer: the bus is asked
// in the background, and changed() tells when its answer came.
//
// Qt's own QSystemTrayIcon::isSystemTrayAvailable() is not asked: before a
// watcher exists, asking it makes Qt (6.4) settle on XEmbed icons for the
// rest of the process, so an icon shown once a watcher appears would
// never reach it.
class LinuxSystemTray : public SystemTray {
    Q_OBJECT

public:
    explicit LinuxSystemTray(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~LinuxSystemTray() override;

    bool available() override;
    bool settled() const override { return m_host.has_value(); }

private Q_SLOTS:
    void readHost();

private:
    class XEmbedOwner;

    // Starts following the watcher and its host on the bus, and the
    // XEmbed selection on X.
    void follow();
    void watcherOwnerChanged(const QString& newOwner);
    void setHost(bool registered);
    void setXEmbed(bool owned);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    bool m_following = false;
    // Unknown until the bus answers.
    std::optional<bool> m_host;
    bool m_xembed = false;
    std::unique_ptr<XEmbedOwner> m_xembedOwner;
};
