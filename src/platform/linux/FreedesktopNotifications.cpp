#include "platform/linux/FreedesktopNotifications.h"

#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "platform/linux/DBusFailures.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");
constexpr int callTimeoutMs = 5000;

QDBusMessage methodCall(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{}

// The signals concern only banners this program posted, so they are
// subscribed to before the first one: a program that posts none (most
// starts) spends no bus round trips on them.
void FreedesktopNotifications::listen()
{
    if (std::exchange(m_listening, true))
        return;
    // Naming the service makes the bus deliver only signals sent by its owner.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

void FreedesktopNotifications::authorizationStatus(std::function<void(int)> completion)
{
    if (!m_bus.isConnected()) {
        MainQueue::async(this, [completion] { completion(notDetermined); });
        return;
    }
    readCapabilities([completion](bool serverAnswered) { completion(serverAnswered ? authorized : denied); });
}

void FreedesktopNotifications::readCapabilities(std::function<void(bool serverAnswered)> completion)
{
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities")), callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, completion](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        noteDBusResult(m_failures, lcNotifications, QStringLiteral("GetCapabilities"), reply.error());
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        completion(!reply.isError());
    });
}

// The bus says when the service's name changes hands: a server that starts,
// stops or is replaced by another (which may render markup differently).
void FreedesktopNotifications::setServiceChanged(std::function<void()> handler)
{
    m_serviceChanged = std::move(handler);
    if (m_watcher || !m_bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        m_bodyMarkup.reset();
        if (m_serviceChanged)
            m_serviceChanged();
    });
}

void FreedesktopNotifications::requestAuthorization(std::function<void()> completion)
{
    // There is no permission to ask for; the server's presence is the answer.
    MainQueue::async(this, std::move(completion));
}

void FreedesktopNotifications::add(const QString& identifier, const QString& title, const QString& body)
{
    if (!m_bus.isConnected())
        return;
    if (m_bodyMarkup) {
        notify(identifier, title, body);
        return;
    }
    // Until the server has said whether it renders markup, a body could be
    // taken for markup; the banner waits for that answer.
    readCapabilities([this, identifier, title, body](bool serverAnswered) {
        if (serverAnswered)
            notify(identifier, title, body);
    });
}

void FreedesktopNotifications::notify(const QString& identifier, const QString& title, const QString& body)
{
    listen();
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    message << QStringLiteral("Tessermoor") << uint(0) << QString() << title
            << (*m_bodyMarkup ? body.toHtmlEscaped() : body)
            << QStringList{defaultAction, QStringLiteral("Show alerts")} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        noteDBusResult(m_failures, lcNotifications, QStringLiteral("Notify"), reply.error());
        if (!reply.isError())
            m_identifiers.insert(reply.value(), identifier);
    });
}

void FreedesktopNotifications::setDidReceive(std::function<void(const QString&)> handler)
{
    m_didReceive = std::move(handler);
}

void FreedesktopNotifications::actionInvoked(uint notificationId, const QString& actionKey)
{
    const auto found = m_identifiers.constFind(notificationId);
    if (actionKey != defaultAction || found == m_identifiers.constEnd() || !m_didReceive)
        return;
    m_didReceive(*found);
}

void FreedesktopNotifications::notificationClosed(uint notificationId, uint)
{
    m_identifiers.remove(notificationId);
}
