#include "platform/linux/SessionBusInstance.h"

#include "Foundation/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

namespace {

// A busy instance (loading its views) still answers well within this.
constexpr int replyTimeoutMs = 20000;

} // namespace

const QString SessionBusInstance::serviceName = QStringLiteral("app.tessermoor.Tessermoor");
const QString SessionBusInstance::objectPath = QStringLiteral("/app/tessermoor/Tessermoor");

SessionBusInstance::SessionBusInstance(QObject* parent)
    : QObject(parent)
{}

SessionBusInstance::~SessionBusInstance()
{
    if (!m_owned)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(serviceName);
    bus.unregisterObject(objectPath);
}

InstanceChannel::Claim SessionBusInstance::claim(Handler handler)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Claim::Unavailable;
    m_handler = std::move(handler);
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcPlatform) << "cannot publish" << objectPath << "on the session bus";
        return Claim::Unavailable;
    }
    // Not queued: a second start must learn at once that it is second.
    if (!bus.registerService(serviceName)) {
        bus.unregisterObject(objectPath);
        const bool taken = bus.interface() && bus.interface()->isServiceRegistered(serviceName);
        return taken ? Claim::Elsewhere : Claim::Unavailable;
    }
    m_owned = true;
    return Claim::Owned;
}

InstanceChannel::Reply SessionBusInstance::send(const InstanceChannel::Command& request)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {.reached = false, .refusal = QStringLiteral("no session bus")};
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Request"));
    call << request.action << request.argument;
    const QDBusMessage reply = bus.call(call, QDBus::Block, replyTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const bool nobody = reply.errorName() == QDBusError::errorString(QDBusError::ServiceUnknown)
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        return {.reached = false, .refusal = nobody ? QStringLiteral("no instance runs") : reply.errorMessage()};
    }
    const QString refusal = reply.arguments().value(0).toString();
    if (refusal.isEmpty())
        return {.reached = true, .refusal = std::nullopt};
    return {.reached = true, .refusal = refusal};
}

QString SessionBusInstance::Request(const QString& action, const QString& argument)
{
    if (!m_handler)
        return QStringLiteral("not ready");
    return m_handler({action, argument}).value_or(QString());
}
