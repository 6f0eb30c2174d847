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

} // namespace

CrashGuardian::~CrashGuardian()
{
    dismiss();
}

bool CrashGuardian::start(const QString& executable)
{
    if (m_helper.state() != QProcess::NotRunning)
        return true;
    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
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
    return true;
}

bool CrashGuardian::dismiss()
{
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
