#pragma once

#include <functional>

class QWindow;

// What the island's window asks of the desktop beyond what Qt's window flags
// say.
class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // Keeps `window` out of the taskbar, the pager and window switching, on
    // every workspace and above normal windows. Call it before each show:
    // window managers drop these states when a window is hidden.
    virtual void makeAccessory(QWindow& window) = 0;

    // Where the desktop, not the program, moves the keyboard focus: hands
    // `window` (shown) the keyboard as it opens and gives it back to the
    // window that had it as it closes. Elsewhere QWindow::requestActivate()
    // is enough, and this does nothing.
    virtual void setTakesKeyboard(QWindow& window, bool takes)
    {
        (void)window;
        (void)takes;
    }

    // Calls `released` on the main thread after every left-button release
    // anywhere on the desktop, in any program's window, until
    // stopWatchingReleases(). False where the desktop tells no program of
    // other programs' clicks: then only a change of the active window hints
    // at them.
    virtual bool watchReleases(std::function<void()> released)
    {
        (void)released;
        return false;
    }
    virtual void stopWatchingReleases() {}
};
