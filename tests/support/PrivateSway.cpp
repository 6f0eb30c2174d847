/*
 * Runs a headless sway with XWayland in a temporary folder and lets the test start clients in it.
 * The constructor calls start(), which prepares the folder and configuration, launches the
 * compositor and waits for a file naming its sockets. Any failure on the way is kept in m_failure
 * and logged, not thrown. environment() turns the stored names into variables for clients, and
 * run() uses it for each program it starts.
 */
#include "support/PrivateSway.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user the compositor runs as: ourselves, or "nobody" under root.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;
};

std::optional<RunAs> compositorUser()
{
    const passwd* entry = ::geteuid() == 0 ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    if (!entry)
        return std::nullopt;
    // Copies the fields out, since getpwnam() and getpwuid() return static storage that the later
    // getpwuid() call in start() may overwrite.
    return RunAs{entry->pw_uid, entry->pw_gid, entry->pw_name};
}

} // namespace

PrivateSway::PrivateSway(const QSize& size)
    : m_size(size)
{
    start();
    if (!m_failure.isEmpty())
        qWarning().noquote() << "no headless sway:" << m_failure;
}

void PrivateSway::start()
{
    for (const char* program : {"sway", "Xwayland", "wl-copy", "xhost"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            m_failure = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
            return;
        }
    }
    const std::optional<RunAs> user = compositorUser();
    if (!user || !m_folder.isValid()) {
        m_failure = QStringLiteral("no user to run it as, or no temporary folder");
        return;
    }
    // The compositor's user passes through the folder to its own runtime
    // folder, which nobody else may enter.
    const QByteArray root = QFile::encodeName(m_folder.path());
    const QByteArray runtime = root + "/runtime";
    // As root, mkdir makes the folder root's own, so the chown must hand it over or the
    // compositor's user could not enter it.
    if (::chmod(root.constData(), 0711) != 0 || ::mkdir(runtime.constData(), 0700) != 0
        || (::geteuid() == 0 && ::chown(runtime.constData(), user->uid, user->gid) != 0)) {
        m_failure = QStringLiteral("its runtime folder could not be made");
        return;
    }
    // Once XWayland lets our user in, the compositor writes its sockets'
    // names into `ready` (XWayland starts with that first X client).
    const passwd* self = ::getpwuid(::geteuid());
    // The steps are joined by &&, so no file appears unless xhost succeeded. Writing to ready.part
    // and renaming it means the waiting loop never opens a half-written file.
    const QByteArray config = QStringLiteral("output HEADLESS-1 resolution %1x%2 position 0 0\n"
                                             "xwayland enable\n"
                                             "default_border none\n"
                                             "exec sh -c 'xhost +si:localuser:%3 >/dev/null"
                                             " && echo \"$WAYLAND_DISPLAY $DISPLAY $SWAYSOCK\" > \"$XDG_RUNTIME_DIR/ready.part\""
                                             " && mv \"$XDG_RUNTIME_DIR/ready.part\" \"$XDG_RUNTIME_DIR/ready\"'\n")
                                  .arg(m_size.width())
                                  .arg(m_size.height())
                                  .arg(QString::fromLocal8Bit(self ? self->pw_name : "root"))
                                  .toUtf8();
    QFile configFile(m_folder.filePath(QStringLiteral("config")));
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config) != config.size()) {
        m_failure = QStringLiteral("its configuration could not be written");
        return;
    }
    // Closing flushes the buffered text before sway reads it. The read permission for others is
    // needed when sway runs as a different user.
    configFile.close();
    configFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                              | QFileDevice::ReadGroup);

    // Built from nothing instead of the test's environment, so a DISPLAY or WAYLAND_DISPLAY of the
    // surrounding session does not reach sway. The pixman renderer draws in software, without a
    // GPU.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    environment.insert(QStringLiteral("HOME"), QString::fromLocal8Bit(runtime));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(runtime));
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    m_sway.setProcessEnvironment(environment);
    m_sway.setWorkingDirectory(QString::fromLocal8Bit(runtime));
    m_sway.setStandardOutputFile(m_folder.filePath(QStringLiteral("sway.log")));
    m_sway.setStandardErrorFile(m_folder.filePath(QStringLiteral("sway.log")));
    if (::geteuid() == 0) {
        // Runs in the child between fork and exec. The order matters: after setuid() the process
        // may no longer change its groups. A failure exits at once rather than running sway as
        // root.
        m_sway.setChildProcessModifier([uid = user->uid, gid = user->gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        });
    }
    m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), configFile.fileName()});
    if (!m_sway.waitForStarted(15000)) {
        m_failure = QStringLiteral("sway did not start: %1").arg(m_sway.errorString());
        return;
    }
    // The ready file is the compositor user's; root reads it anyway, and
    // another user is that user.
    QFile ready(QString::fromLocal8Bit(runtime + "/ready"));
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && m_sway.state() == QProcess::Running;) {
        if (ready.open(QIODevice::ReadOnly))
            break;
        QThread::msleep(50);
        // No event loop runs here, so this zero-length wait lets QProcess notice that sway has
        // exited and update the state the loop tests.
        m_sway.waitForFinished(0);
    }
    // A good file splits into three names, such as "wayland-1", ":0" and a socket path. An empty
    // DISPLAY leaves two spaces in a row and so an empty middle name, and a file that never opened
    // gives a single empty part; both count as failure.
    const QList<QByteArray> names = ready.readAll().trimmed().split(' ');
    if (names.size() != 3 || names[1].isEmpty()) {
        QFile log(m_folder.filePath(QStringLiteral("sway.log")));
        log.open(QIODevice::ReadOnly);
        m_failure = QStringLiteral("sway did not come up; its log ends:\n%1")
                        .arg(QString::fromUtf8(log.readAll().right(2000)));
        return;
    }
    // WAYLAND_DISPLAY holds a name relative to the compositor's runtime folder. Clients keep the
    // test's own XDG_RUNTIME_DIR, so they need the full path.
    m_wayland = runtime + '/' + names[0];
    m_x = names[1];
    m_swaySocket = names[2];
}

PrivateSway::~PrivateSway()
{
    if (m_sway.state() == QProcess::NotRunning)
        return;
    // Asks first and kills after 10 seconds; the last wait reaps the child before the QProcess
    // goes.
    m_sway.terminate();
    if (!m_sway.waitForFinished(10000))
        m_sway.kill();
    m_sway.waitForFinished(5000);
}

QProcessEnvironment PrivateSway::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(m_wayland));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(m_x));
    environment.insert(QStringLiteral("SWAYSOCK"), QString::fromLocal8Bit(m_swaySocket));
    // Makes Qt programs connect through XWayland even though a Wayland display is set as well.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

std::optional<QByteArray> PrivateSway::run(const QString& program, const QStringList& arguments,
                                           const QByteArray& input, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    // A process it leaves behind keeps no pipe of ours open.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    process.write(input);
    // Signals end of input, without which a program that reads its standard input to the end would
    // not finish.
    process.closeWriteChannel();
    // The event loop runs meanwhile: the client may wait on one of ours (an X
    // clipboard this process owns, handed on through XWayland).
    if (process.state() != QProcess::NotRunning) {
        // Entered only while the process still runs: if it had already finished, the signal would
        // not come again and the loop would last the full timeout.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QByteArray output = process.readAllStandardOutput();
    // Still running here means the timer ended the loop; that, a crash and a non-zero exit code
    // all discard the output.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return output;
}
