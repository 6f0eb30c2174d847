/*
 * Starts command lines detached, through one launcher created on first use.
 */
#include "platform/ShellLauncher.h"

#include <QFileInfo>
#include <QProcess>

namespace {

class DetachedShellLauncher : public ShellLauncher {
public:
    bool launch(const QString& command) override
    {
        // The command is passed as a single argument, so only the shell splits it and interprets
        // its quotes.
        return QProcess::startDetached(shellPath(), {QStringLiteral("-lc"), command});
    }
};

} // namespace

ShellLauncher& ShellLauncher::shared()
{
    static DetachedShellLauncher launcher;
    return launcher;
}

QString ShellLauncher::shellPath()
{
    const QString zsh = QStringLiteral("/bin/zsh");
    return QFileInfo(zsh).isExecutable() ? zsh : QStringLiteral("/bin/sh");
}
