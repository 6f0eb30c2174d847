#include "platform/linux/DesktopServices.h"

#include "platform/ShellLauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// "/bin/zsh" where it is installed, else "/bin/sh".
QString shellPath()
{
    const QString zsh = QStringLiteral("/bin/zsh");
    return QFileInfo(zsh).isExecutable() ? zsh : QStringLiteral("/bin/sh");
}

// A command runs detached, so it outlives the program. To learn how it
// ended, a small sh around it sends its error output to a file and writes
// its exit status to another, renamed into place whole; a watch on the
// folder picks the status up.
class DetachedShellLauncher : public QObject, public ShellLauncher {
public:
    DetachedShellLauncher()
    {
        if (m_folder.isValid())
            m_watch.addPath(m_folder.path());
        connect(&m_watch, &QFileSystemWatcher::directoryChanged, this, &DetachedShellLauncher::collect);
    }

    bool launch(const QString& command, Finished finished) override
    {
        if (!finished || !m_folder.isValid())
            return QProcess::startDetached(shellPath(), {QStringLiteral("-lc"), command});
        const QString key = QString::number(++m_launches);
        const QString script = QStringLiteral(
            "\"$0\" -lc \"$1\" 2>\"$2\" </dev/null; echo $? >\"$3.part\" && mv \"$3.part\" \"$3\"");
        if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, shellPath(), command,
                                                                errorsPath(key), statusPath(key)}))
            return false;
        m_running.insert(key, std::move(finished));
        return true;
    }

private:
    QString errorsPath(const QString& key) const { return m_folder.filePath(key + QStringLiteral(".err")); }
    QString statusPath(const QString& key) const { return m_folder.filePath(key + QStringLiteral(".status")); }

    void collect()
    {
        for (auto it = m_running.begin(); it != m_running.end();) {
            QFile status(statusPath(it.key()));
            if (!status.open(QIODevice::ReadOnly)) {
                ++it;
                continue;
            }
            bool isNumber = false;
            const int exitStatus = status.read(32).trimmed().toInt(&isNumber);
            status.remove();
            QFile errors(errorsPath(it.key()));
            QString firstLine;
            if (errors.open(QIODevice::ReadOnly))
                firstLine = QString::fromUtf8(errors.read(4096)).section(QLatin1Char('\n'), 0, 0).trimmed();
            errors.remove();
            const Finished finished = it.value();
            it = m_running.erase(it);
            finished({isNumber ? exitStatus : -1, firstLine});
        }
    }

    QTemporaryDir m_folder;
    QFileSystemWatcher m_watch;
    QHash<QString, Finished> m_running;
    quint64 m_launches = 0;
};

} // namespace

std::unique_ptr<ShellLauncher> DesktopServices::shellLauncher()
{
    return std::make_unique<DetachedShellLauncher>();
}
