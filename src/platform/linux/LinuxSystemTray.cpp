#include "platform/linux/LinuxSystemTray.h"

#include "Foundation/Logging.h"
#include "platform/linux/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <xcb/xfixes.h>

#include <cstdlib>
#include <functional>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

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

// The owner of the XEmbed tray's selection on Qt's X connection: asked
// once, then told by XFixes whenever a tray claims the selection, or its
// owner's window or connection goes.
class LinuxSystemTray::XEmbedOwner : public QAbstractNativeEventFilter {
public:
    // Nothing without an X connection or the XFixes extension.
    static std::unique_ptr<XEmbedOwner> follow(std::function<void(bool)> changed)
    {
        xcb_connection_t* connection = X11Connection::current();
        if (!connection)
            return nullptr;
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present) {
            qCWarning(lcPlatform) << "the X server has no XFixes extension: an XEmbed tray is not followed";
            return nullptr;
        }
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(displayScreen());
        const xcb_atom_t selection = X11Connection::atom(connection, name.constData());
        if (selection == XCB_ATOM_NONE)
            return nullptr;
        return std::unique_ptr<XEmbedOwner>(
            new XEmbedOwner(connection, selection, xfixes->first_event, std::move(changed)));
    }

    ~XEmbedOwner() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    // Asked of the X server; the answer is current for every change
    // reported after it.
    bool owned() const
    {
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
        const bool result = owner && owner->owner != XCB_NONE;
        std::free(owner);
        return result;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
        if (notify->selection == m_selection)
            m_changed(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
                      && notify->owner != XCB_NONE);
        // Qt follows selections of its own through the same events.
        return false;
    }

private:
    XEmbedOwner(xcb_connection_t* connection, xcb_atom_t selection, uint8_t firstEvent,
                std::function<void(bool)> changed)
        : m_connection(connection)
        , m_selection(selection)
        , m_firstEvent(firstEvent)
        , m_changed(std::move(changed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_xfixes_select_selection_input(connection, root, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(connection);
    }

    xcb_connection_t* m_connection;
    xcb_atom_t m_selection;
    uint8_t m_firstEvent;
    std::function<void(bool)> m_changed;
};

LinuxSystemTray::LinuxSystemTray(QDBusConnection bus, QObject* parent)
    : SystemTray(parent)
    , m_bus(std::move(bus))
{
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
}

LinuxSystemTray::~LinuxSystemTray() = default;

// The trays are followed from the first question on: a program that never
// asks (the island in notch or tray style) spends no bus round trips on
// them.
void LinuxSystemTray::follow()
{
    if (std::exchange(m_following, true))
        return;
    m_watcher.setConnection(m_bus);
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcher.setWatchedServices({watcherService});
    // A desktop's watcher may run before its tray (the host) does.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcherService, watcherPath, watcherService, QLatin1String(signal), this, SLOT(readHost()));
    // Told inside Qt's handling of X events: acted on after it.
    m_xembedOwner = XEmbedOwner::follow([this](bool owned) {
        QMetaObject::invokeMethod(this, [this, owned] { setXEmbed(owned); }, Qt::QueuedConnection);
    });
    m_xembed = m_xembedOwner && m_xembedOwner->owned();
    if (m_bus.isConnected())
        readHost();
    else
        m_host = false;
}

bool LinuxSystemTray::available()
{
    follow();
    return m_host.value_or(false) || m_xembed;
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
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(hostQuestion()), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // No watcher on the bus is the common case of a desktop without one.
        if (reply.type() == QDBusMessage::ErrorMessage
            && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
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

void LinuxSystemTray::setXEmbed(bool owned)
{
    if (m_xembed == owned)
        return;
    m_xembed = owned;
    Q_EMIT changed();
}
