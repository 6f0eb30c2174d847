#pragma once

#include "Foundation/RepeatedFailures.h"
#include "platform/SystemNotifications.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>

#include <optional>

// Banners through the desktop's org.freedesktop.Notifications server. The
// desktop asks nobody for permission: banners are authorized while a server
// answers on the bus, denied when the bus has none, and not determined when
// there is no bus at all (then every banner is skipped).
class FreedesktopNotifications : public QObject, public SystemNotifications {
    Q_OBJECT

public:
    explicit FreedesktopNotifications(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    void authorizationStatus(std::function<void(int)> completion) override;
    void requestAuthorization(std::function<void()> completion) override;
    void add(const QString& identifier, const QString& title, const QString& body) override;
    void setDidReceive(std::function<void(const QString& identifier)> handler) override;
    void setServiceChanged(std::function<void()> handler) override;

private Q_SLOTS:
    void actionInvoked(uint notificationId, const QString& actionKey);
    void notificationClosed(uint notificationId, uint reason);

private:
    // Asks the server what it can do; `completion` learns whether it answered.
    void readCapabilities(std::function<void(bool serverAnswered)> completion);
    void notify(const QString& identifier, const QString& title, const QString& body);
    // Subscribes to the server's signals about posted banners, once.
    void listen();

    QDBusConnection m_bus;
    bool m_listening = false;
    // Server notification id → our banner identifier.
    QHash<uint, QString> m_identifiers;
    std::function<void(const QString&)> m_didReceive;
    std::function<void()> m_serviceChanged;
    QDBusServiceWatcher* m_watcher = nullptr;
    // Whether the server renders markup in bodies (so ours must be escaped);
    // unknown until it answers.
    std::optional<bool> m_bodyMarkup;
    RepeatedFailures m_failures;
};
