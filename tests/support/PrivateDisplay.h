#pragma once

#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// An X server of the test's own (Xvfb on the first free display it finds),
// optionally with a window manager, for real windows driven by xdotool.
// While it lives, DISPLAY points at it (and at the display before it again
// once it ends) and programs the test starts use the xcb platform.
class PrivateDisplay {
public:
    enum class WindowManager { none, openbox, xfwm4 };

    explicit PrivateDisplay(const QSize& size = QSize(1280, 800), WindowManager windowManager = WindowManager::openbox);
    // Openbox, or no window manager.
    PrivateDisplay(const QSize& size, bool windowManager)
        : PrivateDisplay(size, windowManager ? WindowManager::openbox : WindowManager::none)
    {}
    ~PrivateDisplay();

    bool isRunning() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }
    QSize size() const { return m_size; }

    // Runs an X client (xdotool, xprop, xwininfo) on this display; its
    // standard output, nothing when it fails or times out.
    std::optional<QString> run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;

    // The first visible window whose title is exactly `title`.
    std::optional<QString> findWindow(const QString& title) const;
    // A window's rectangle on the screen.
    std::optional<QRect> geometry(const QString& window) const;
    // Its _NET_WM_STATE atoms.
    QStringList states(const QString& window) const;
    // A left click at a point of the screen.
    bool click(const QPoint& point) const;
    bool key(const QString& name) const;

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
    QSize m_size;
    QByteArray m_previousDisplay;
};
