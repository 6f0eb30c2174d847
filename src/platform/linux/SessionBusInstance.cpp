/*
 * Lets a running instance of the program be found and addressed by later starts over the session
 * bus. claim() tries to take the service name; once it is held, requests come in through
 * Request(), which runs the stored handler. A start that finds the name taken can use send() to
 * pass its command on. Both ends share one convention: an empty string means the command was
 * accepted, and other text is the refusal.
 */
#include "platform/linux/SessionBusInstance.h"

#include "Foundation/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

// The instance answers at once, even while it still builds its views
// (requests wait inside it); one that does not is frozen.
constexpr int replyTimeoutMs = 2000;

} // namespace

namespace {

// " (process N)" for the name's owner, when the bus tells.
QString runningProcess(QDBusConnection& bus)
{
    // The bus daemon answers this, not the instance, so it works even when the instance is frozen.
    if (!bus.interface())
        return {};
    const QDBusReply<uint> pid = bus.interface()->servicePid(SessionBusInstance::serviceName);
    return pid.isValid() ? QStringLiteral(" (process %1)").arg(pid.value()) : QString();
}

} // namespace

const QString SessionBusInstance::serviceName = QStringLiteral("app.tessermoor.Tessermoor");
const QString SessionBusInstance::objectPath = QStringLiteral("/app/tessermoor/Tessermoor");

SessionBusInstance::SessionBusInstance(QObject* parent)
    : QObject(parent)
{}

SessionBusInstance::~SessionBusInstance()
{
    // Only the owner has something to withdraw: claim() already removed the object if it failed to
    // get the name.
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
    // Handler, object, name, in this order: whoever sees the name can already reach an object that
    // has its handler.
    m_handler = std::move(handler);
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcPlatform) << "cannot publish" << objectPath << "on the session bus";
        return Claim::Unavailable;
    }
    // Not queued: a second start must learn at once that it is second.
    if (!bus.registerService(serviceName)) {
        bus.unregisterObject(objectPath);
        // Tells a name that is already held from a registration that failed for some other reason.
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
    // Blocks the calling thread for up to two seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, replyTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString error = reply.errorName();
        const bool nobody = error == QDBusError::errorString(QDBusError::ServiceUnknown)
            || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        if (nobody)
            return {.reached = false, .refusal = QStringLiteral("no instance runs")};
        const bool silent = error == QDBusError::errorString(QDBusError::NoReply)
            || error == QDBusError::errorString(QDBusError::Timeout)
            || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
        const QString who = runningProcess(bus);
        return {.reached = false,
                .refusal = silent ? QStringLiteral("the running tessermoor%1 did not answer within %2 seconds; it may "
                                                   "be frozen: end it and start tessermoor again")
                                        .arg(who)
                                        .arg(replyTimeoutMs / 1000)
                                  : QStringLiteral("the running tessermoor%1 could not be asked; end it and start "
                                                   "tessermoor again")
                                        .arg(who)};
    }
    // A handler result of nullopt arrives as an empty string and becomes nullopt again; a text
    // such as "busy" comes back as the refusal, with reached still true.
    const QString refusal = reply.arguments().value(0).toString();
    if (refusal.isEmpty())
        return {.reached = true, .refusal = std::nullopt};
    return {.reached = true, .refusal = refusal};
}

// Without a handler the caller gets a refusal rather than a bus error, so send() still reports the
// instance as reached.
QString SessionBusInstance::Request(const QString& action, const QString& argument)
{
    if (!m_handler)
        return QStringLiteral("not ready");
    return m_handler({action, argument}).value_or(QString());
}
