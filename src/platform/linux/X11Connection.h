#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// Qt's own connection to the X server, for the few questions Qt does not
// ask for us.
namespace X11Connection {

// Null off X11; the offscreen platform answers as X11, with no connection.
inline xcb_connection_t* current()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atom of `name`; XCB_ATOM_NONE when it cannot be had, or when
// `onlyIfExists` and no client made it yet.
inline xcb_atom_t atom(xcb_connection_t* connection, const char* name, bool onlyIfExists = false)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

} // namespace X11Connection
