#include "platform/linux/X11DesktopWindows.h"

#include "Foundation/Logging.h"
#include "platform/linux/X11Connection.h"

#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

using X11Connection::atom;

constexpr std::array stateNames
    = {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"};

void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         std::array<uint32_t, 4> data)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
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

} // namespace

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
