#pragma once

#include "platform/DesktopWindows.h"

#include <memory>

// The EWMH window states (_NET_WM_STATE skip-taskbar, skip-pager, sticky,
// above) on X11, the xcb platform of Qt; nothing elsewhere (plain Wayland
// has no such states for clients to set). Button releases in every window
// arrive as XInput 2 raw events, which the X server sends to any client that
// asks for them on the root window, whoever has the focus or a grab.
// Under wlroots' XWayland window manager, which keeps the X focus where its
// compositor put it, the open island is mapped anew as a window the
// compositor focuses and grabs the keyboard.
class X11DesktopWindows : public DesktopWindows {
public:
    X11DesktopWindows();
    ~X11DesktopWindows() override;

    void makeAccessory(QWindow& window) override;
    void setTakesKeyboard(QWindow& window, bool takes) override;
    bool watchReleases(std::function<void()> released) override;
    void stopWatchingReleases() override;

    // Whether an X server answers at $DISPLAY.
    static bool displayReachable();

private:
    class RawReleases;
    std::unique_ptr<RawReleases> m_releases;
};
