#include "platform/linux/X11DesktopWindows.h"

#include "Foundation/Logging.h"
#include "platform/linux/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using X11Connection::atom;

constexpr std::array stateNames
    = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"};

xcb_window_t rootWindow(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         std::array<uint32_t, 4> data)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(connection, 0, rootWindow(connection), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

std::vector<xcb_atom_t> currentStates(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(values, values + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    }
    std::free(reply);
    return states;
}

// The value of a window's property, empty when it has none of that type.
QByteArray propertyValue(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    QByteArray value;
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 256), nullptr);
    if (reply && reply->type == type)
        value
            = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// Whether the window manager is wlroots' for XWayland (sway and other
// wlroots compositors). It takes the focus back from a window an X client
// focuses in another program's stead, and focuses an unmanaged window only
// as it is mapped, and only when it is not typed a utility window (nor a
// menu, tooltip and the like).
bool focusOnlyByMapping(xcb_connection_t* connection)
{
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const QByteArray manager = propertyValue(connection, rootWindow(connection), check, XCB_ATOM_WINDOW);
    if (manager.size() != sizeof(xcb_window_t))
        return false;
    xcb_window_t managerWindow = 0;
    std::memcpy(&managerWindow, manager.constData(), sizeof managerWindow);
    const QByteArray name
        = propertyValue(connection, managerWindow, atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING"));
    return name == "wlroots wm";
}

// Asks for (or, with mask 0, stops) the raw button releases of every master
// pointer; true when the X server took the request.
bool selectRawReleases(xcb_connection_t* connection, uint32_t mask)
{
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } selection = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_input_xi_select_events_checked(connection, rootWindow(connection), 1, &selection.head));
    const bool taken = error == nullptr;
    std::free(error);
    return taken;
}

} // namespace

// Qt reads every event of its connection; this filter picks out the raw
// releases, which Qt itself never asks for, and hands each left-button one
// to the main loop's next turn (after Qt has handled the release itself).
class X11DesktopWindows::RawReleases : public QAbstractNativeEventFilter {
public:
    RawReleases(xcb_connection_t* connection, uint8_t opcode, std::function<void()> released)
        : m_connection(connection)
        , m_opcode(opcode)
        , m_released(std::move(released))
        , m_receiver(new QObject)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~RawReleases() override
    {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        selectRawReleases(m_connection, 0);
        // Releases already queued are dropped with it.
        delete m_receiver.data();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
            return false;
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        if (generic->extension != m_opcode || generic->event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
            return false;
        const auto* raw = static_cast<const xcb_input_raw_button_release_event_t*>(message);
        if (raw->detail == XCB_BUTTON_INDEX_1)
            QMetaObject::invokeMethod(m_receiver.data(), m_released, Qt::QueuedConnection);
        return true;
    }

private:
    xcb_connection_t* m_connection;
    uint8_t m_opcode;
    std::function<void()> m_released;
    QPointer<QObject> m_receiver;
};

X11DesktopWindows::X11DesktopWindows() = default;

X11DesktopWindows::~X11DesktopWindows() = default;

bool X11DesktopWindows::watchReleases(std::function<void()> released)
{
    if (m_releases)
        return true;
    xcb_connection_t* connection = X11Connection::current();
    if (!connection)
        return false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_input_id);
    if (!extension || !extension->present) {
        qCWarning(lcPlatform) << "the X server has no XInput extension; a click elsewhere closes the island only"
                                 " when it moves the focus";
        return false;
    }
    // Qt has agreed on XInput 2.2 or later for its connection, which raw
    // events on the root window need.
    if (!selectRawReleases(connection, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE)) {
        qCWarning(lcPlatform) << "the X server does not report raw button releases; a click elsewhere closes the"
                                 " island only when it moves the focus";
        return false;
    }
    m_releases = std::make_unique<RawReleases>(connection, extension->major_opcode, std::move(released));
    return true;
}

void X11DesktopWindows::stopWatchingReleases()
{
    m_releases.reset();
}

void X11DesktopWindows::makeAccessory(QWindow& window)
{
    xcb_connection_t* connection = X11Connection::current();
    if (!connection)
        return;
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t property = atom(connection, "_NET_WM_STATE");
    if (property == XCB_ATOM_NONE) {
        qCWarning(lcPlatform) << "the X server has no _NET_WM_STATE atom; the panel may show in the taskbar";
        return;
    }
    std::vector<xcb_atom_t> states = currentStates(connection, id, property);
    std::vector<xcb_atom_t> wanted;
    for (const char* name : stateNames)
        wanted.push_back(atom(connection, name));
    for (xcb_atom_t state : wanted)
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    // A withdrawn window's states are read by the window manager when it is
    // mapped (Qt adds its own to these); a mapped one's change only through
    // a request to the window manager.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                        states.data());
    // Every workspace is also desktop 0xFFFFFFFF, for window managers
    // without the sticky state (openbox).
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    if (window.isVisible()) {
        for (size_t i = 0; i < wanted.size(); i += 2)
            sendToWindowManager(
                connection, id, property,
                {1 /* add */, wanted[i], i + 1 < wanted.size() ? wanted[i + 1] : 0, 1 /* application */});
        sendToWindowManager(connection, id, desktop, {allDesktops, 1, 0, 0});
    }
    xcb_flush(connection);
}

void X11DesktopWindows::setTakesKeyboard(QWindow& window, bool takes)
{
    xcb_connection_t* connection = X11Connection::current();
    if (!connection || !window.isVisible() || !focusOnlyByMapping(connection))
        return;
    const auto id = xcb_window_t(window.winId());
    // Mapped anew as a normal window while open, the compositor hands it its
    // keyboard (Xwayland has the keys); mapped anew as the tool window Qt
    // made of it while closed, the compositor passes it over and gives the
    // keyboard back to the window that had it.
    const xcb_atom_t type = atom(connection, takes ? "_NET_WM_WINDOW_TYPE_NORMAL" : "_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &type);
    xcb_unmap_window(connection, id);
    xcb_map_window(connection, id);
    if (!takes) {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return;
    }
    // The X focus stays on the compositor's choice, which it sets back when
    // an X client moves it to another program's window; a grab of the
    // keyboard brings Xwayland's keys to the island all the same, and
    // with them the focus Qt knows (the grab's focus events).
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
        connection, xcb_grab_keyboard(connection, 1, id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS)
        qCWarning(lcPlatform) << "the island could not take the keyboard: another program holds it";
    std::free(grab);
}

bool X11DesktopWindows::displayReachable()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}
