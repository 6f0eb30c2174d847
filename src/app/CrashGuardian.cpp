#include "app/CrashGuardian.h"

#include "Foundation/Logging.h"
#include "platform/StreamRecovery.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 5000;
constexpr int exitTimeoutMs = 3000;
constexpr char goodbye = 'q';
// A helper that lives shorter than this cannot do its job; after a few of
// those in a row, no more are started.
constexpr int quickDeathMs = 2000;
constexpr int quickDeathsTolerated = 3;

} // namespace

CrashGuardian::~CrashGuardian()
{
    dismiss();
}

bool CrashGuardian::start(const QString& executable)
{
    if (m_helper.state() != QProcess::NotRunning)
        return true;
    m_executable = executable;
    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    if (!m_watching) {
        m_watching = true;
        QObject::connect(&m_helper, &QProcess::finished, &m_helper, [this] { helperEnded(); }, Qt::QueuedConnection);
    }
    // Its own session, so a Ctrl-C meant for this program does not end the
    // helper first; its output would go nowhere once this process is gone.
    m_helper.setChildProcessModifier([] { ::setsid(); });
    m_helper.setStandardOutputFile(QProcess::nullDevice());
    m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_helper.start(program, {QString::fromLatin1(helperSwitch), StreamRecovery::currentRun()});
    if (!m_helper.waitForStarted(startTimeoutMs)) {
        qCWarning(lcApp) << "crash guardian did not start:" << m_helper.errorString();
        return false;
    }
    m_started.start();
    return true;
}

void CrashGuardian::helperEnded()
{
    if (!m_watching || m_helper.state() != QProcess::NotRunning)
        return;
    m_quickDeaths = m_started.isValid() && m_started.elapsed() < quickDeathMs ? m_quickDeaths + 1 : 0;
    if (m_quickDeaths > quickDeathsTolerated) {
        qCWarning(lcApp) << "crash guardian keeps ending at once; none is started again";
        return;
    }
    qCWarning(lcApp) << "crash guardian ended" << m_helper.exitStatus() << m_helper.exitCode() << "- starting another";
    if (start(m_executable))
        ++m_restarts;
}

bool CrashGuardian::dismiss()
{
    m_watching = false;
    QObject::disconnect(&m_helper, &QProcess::finished, &m_helper, nullptr);
    if (m_helper.state() == QProcess::NotRunning)
        return false;
    m_helper.write(&goodbye, 1);
    m_helper.waitForBytesWritten(exitTimeoutMs);
    m_helper.closeWriteChannel();
    if (!m_helper.waitForFinished(exitTimeoutMs)) {
        qCWarning(lcApp) << "crash guardian did not leave; ending it";
        m_helper.kill();
        m_helper.waitForFinished(exitTimeoutMs);
    }
    return true;
}

qint64 CrashGuardian::helperPid() const
{
    return m_helper.processId();
}

int CrashGuardian::runHelper(const QString& run)
{
    // The helper leaves on its own once the program is gone; signals meant
    // for the program (a service manager's stop, a terminal's hang-up) must
    // not end it before it could clean up.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return 1;
    char byte = 0;
    if (input.read(&byte, 1) == 1 && byte == goodbye)
        return 0;
    // End of file (or anything else): the program died without stopping.
    const int restored = StreamRecovery::restoreRun(run);
    if (restored < 0)
        qCWarning(lcApp) << "crash guardian: no sound server to restore the streams on";
    else if (restored > 0)
        qCInfo(lcApp) << "crash guardian: put" << restored << "streams back to their normal level";
    return 0;
}
