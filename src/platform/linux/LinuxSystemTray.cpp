#include "platform/linux/LinuxSystemTray.h"

#include "Foundation/Logging.h"
#include "platform/linux/X11Connection.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cstdlib>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int hostCallTimeoutMs = 2000;

QDBusMessage hostQuestion()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    return call;
}

bool hostRegistered(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The X screen $DISPLAY names (":0.1" is screen 1).
int displayScreen()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    return dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
}

} // namespace

LinuxSystemTray::LinuxSystemTray(QDBusConnection bus, QObject* parent)
    : SystemTray(parent)
    , m_bus(std::move(bus))
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
}

// The watcher is followed from the first question on: a program that never
// asks (the island in notch or tray style) spends no bus round trips on it.
void LinuxSystemTray::follow()
{
    m_watcher.setConnection(m_bus);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcher.setWatchedServices({watcherService});
    // A desktop's watcher may run before its tray (the host) does.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcherService, watcherPath, watcherService, QLatin1String(signal), this, SLOT(readHost()));
}

bool LinuxSystemTray::available()
{
    if (!m_host) {
        // Once, at the first question; later changes arrive by themselves.
        follow();
        m_host = m_bus.isConnected() && hostRegistered(m_bus.call(hostQuestion(), QDBus::Block, hostCallTimeoutMs));
    }
    return *m_host || hasXEmbedTray();
}

void LinuxSystemTray::watcherOwnerChanged(const QString& newOwner)
{
    if (newOwner.isEmpty())
        setHost(false);
    else
        readHost();
}

void LinuxSystemTray::readHost()
{
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(hostQuestion(), hostCallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        if (reply.type() == QDBusMessage::ErrorMessage)
            qCWarning(lcPlatform).noquote()
                << "the tray watcher does not say whether it has a host:" << reply.errorName() << reply.errorMessage();
        setHost(hostRegistered(reply));
    });
}

void LinuxSystemTray::setHost(bool registered)
{
    if (m_host == registered)
        return;
    m_host = registered;
    Q_EMIT changed();
}

bool LinuxSystemTray::hasXEmbedTray()
{
    xcb_connection_t* connection = X11Connection::current();
    if (!connection)
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
    // An atom nobody made yet: no tray ever claimed it.
    const xcb_atom_t selection = X11Connection::atom(connection, name.constData(), true);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
