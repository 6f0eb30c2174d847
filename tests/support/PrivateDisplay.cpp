/*
 * Runs a virtual X server, points this process at it through the environment, and can add a window
 * manager. The other methods drive and inspect windows by running command-line X tools through
 * run() and reading their text output. The environment is changed only once the server has
 * reported its number, and m_name stays empty until then. Qt reads these variables when the
 * application object is created, so the display has to exist before that.
 */
#include "support/PrivateDisplay.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

namespace {

// The window manager's program and arguments.
QStringList command(PrivateDisplay::WindowManager windowManager)
{
    switch (windowManager) {
    case PrivateDisplay::WindowManager::openbox:
        return {QStringLiteral("openbox"), QStringLiteral("--sm-disable")};
    case PrivateDisplay::WindowManager::xfwm4:
        // Its compositor would only slow a virtual screen down.
        return {QStringLiteral("xfwm4"), QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable")};
    case PrivateDisplay::WindowManager::none:
        break;
    }
    // An empty list makes the constructor start no window manager.
    return {};
}

} // namespace

PrivateDisplay::PrivateDisplay(const QSize& size, WindowManager windowManager)
    : m_size(size)
    , m_previousDisplay(qgetenv("DISPLAY"))
{
    // Xvfb picks a free display and writes its number to the descriptor.
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    const QString screen = QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height());
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child before Xvfb is executed. The read end is closed first because it may
    // itself be descriptor 3: with the pair 3 and 4, closing 3 and then copying 4 onto it works,
    // while the reverse order would close the fresh copy.
    m_server.setChildProcessModifier([write = fds[1], read = fds[0]] {
        ::close(read);
        ::dup2(write, 3);
    });
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"), QStringLiteral("0"),
                    screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ::close(fds[1]);
    // Our own write end is closed by now, so the read ends if Xvfb exits without writing, instead
    // of blocking forever. "99" and a newline give the display ":99".
    QByteArray number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!m_server.waitForStarted(15000) || number.isEmpty())
        return;
    m_name = QStringLiteral(":") + QString::fromLatin1(number);
    // Set before the window manager starts, since it inherits this environment.
    qputenv("DISPLAY", m_name.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    if (const QStringList wm = command(windowManager); !wm.isEmpty()) {
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start(wm.first(), wm.mid(1));
        m_windowManager.waitForStarted(15000);
        // Running once it owns the window manager's selection on screen 0.
        for (QDeadlineTimer deadline(15000); !deadline.hasExpired();) {
            // A started process does not yet manage windows, hence the polling. The text is
            // checked because xprop also exits normally when the property is absent.
            const auto owner
                = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            if (owner && owner->contains(QStringLiteral("window id")))
                break;
            QThread::msleep(50);
        }
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // The window manager goes first, as it is a client of the server. Each process gets 10 s to
    // end by itself before it is killed.
    for (QProcess* process : {&m_windowManager, &m_server}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(10000))
            process->kill();
        process->waitForFinished(5000);
    }
    // An empty name means the constructor never touched DISPLAY, so there is nothing to restore.
    if (m_name.isEmpty())
        return;
    if (m_previousDisplay.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", m_previousDisplay);
}

// Blocks until the tool ends or the timeout passes. A tool that cannot start, hangs, crashes or
// exits with a non-zero code gives nullopt, while a success that prints nothing gives an empty
// string.
std::optional<QString> PrivateDisplay::run(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        // Ends a tool that timed out, so that none is still running when the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<QString> PrivateDisplay::findWindow(const QString& title) const
{
    // The title is escaped and anchored to match as a whole: "A+B" is searched as "^A\+B$". If
    // several windows match, the first one listed is taken.
    const auto found = run(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    if (!found)
        return std::nullopt;
    const QStringList ids = found->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (ids.isEmpty())
        return std::nullopt;
    return ids.first().trimmed();
}

std::optional<QRect> PrivateDisplay::geometry(const QString& window) const
{
    const auto info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info)
        return std::nullopt;
    auto field = [&](const QString& name) -> std::optional<int> {
        // Accepts a minus sign, since a window may start left of or above the screen. Matching is
        // case-sensitive, so "Width" does not pick up xwininfo's "Border width" line.
        const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral(":\\s+(-?\\d+)"));
        const QRegularExpressionMatch match = pattern.match(*info);
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toInt();
    };
    const auto x = field(QStringLiteral("Absolute upper-left X"));
    const auto y = field(QStringLiteral("Absolute upper-left Y"));
    const auto width = field(QStringLiteral("Width"));
    const auto height = field(QStringLiteral("Height"));
    if (!x || !y || !width || !height)
        return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

QStringList PrivateDisplay::states(const QString& window) const
{
    const auto property
        = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
    if (!property)
        return {};
    // The atoms follow the equals sign, separated by commas. A window without the property has no
    // such sign in its output and gives an empty list, as a failed xprop does.
    const qsizetype equals = property->indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringList states;
    for (const QString& state : property->mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        states << state.trimmed();
    return states;
}

bool PrivateDisplay::click(const QPoint& point) const
{
    // Moving and clicking in one call keeps them in order. The point is in screen coordinates, as
    // geometry() returns them.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

bool PrivateDisplay::key(const QString& name) const
{
    // No window is named, so the key goes to whichever has the focus. True means only that xdotool
    // succeeded.
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), name}).has_value();
}
