#pragma once

#include "platform/DesktopWindows.h"

// The EWMH window states (_NET_WM_STATE skip-taskbar, skip-pager, sticky,
// above) on X11, the xcb platform of Qt; nothing elsewhere (plain Wayland
// has no such states for clients to set).
class X11DesktopWindows : public DesktopWindows {
public:
    void makeAccessory(QWindow& window) override;

    // Whether an X server answers at $DISPLAY.
    static bool displayReachable();
};
