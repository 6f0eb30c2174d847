#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A headless sway of the test's own with XWayland, for the native Wayland
// clipboard and for X windows as a wlroots compositor places them. A
// compositor will not run as root, so under root (CI) it runs as the
// unprivileged "nobody", with its runtime folder inside this object's
// temporary folder, and lets root's X clients in. Its sockets are private:
// the Wayland one is named by path, the X display is the first free one.
// When it cannot start, failure() says why (the test skips with that).
class PrivateSway {
public:
    explicit PrivateSway(const QSize& size = QSize(1280, 800));
    ~PrivateSway();
    PrivateSway(const PrivateSway&) = delete;
    PrivateSway& operator=(const PrivateSway&) = delete;

    bool isRunning() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    QSize size() const { return m_size; }
    // The Wayland socket's path, for WAYLAND_DISPLAY.
    QByteArray waylandDisplay() const { return m_wayland; }
    // XWayland's display, for DISPLAY.
    QByteArray xDisplay() const { return m_x; }

    // Runs a client of this compositor (wl-copy, xdotool, xwininfo,
    // swaymsg) with `input` on its standard input; its standard output,
    // nothing when it fails or times out. A client that leaves a process
    // behind (wl-copy serving its copy) is not waited for. Runs the event
    // loop meanwhile.
    std::optional<QByteArray> run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                                  int timeoutMs = 10000) const;
    // The environment for a program on this compositor: its Wayland socket,
    // XWayland's display, the xcb platform.
    QProcessEnvironment environment() const;

private:
    void start();

    QSize m_size;
    QTemporaryDir m_folder;
    QProcess m_sway;
    QString m_failure;
    QByteArray m_wayland;
    QByteArray m_x;
    QByteArray m_swaySocket;
};
