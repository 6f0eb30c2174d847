#pragma once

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
};
