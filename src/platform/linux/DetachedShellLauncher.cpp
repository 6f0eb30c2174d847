#include "platform/linux/DesktopServices.h"

#include "platform/ShellLauncher.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// "/bin/zsh" where it is installed, else "/bin/sh".
QString shellPath()
{
    const QString zsh = QStringLiteral("/bin/zsh");
    return QFileInfo(zsh).isExecutable() ? zsh : QStringLiteral("/bin/sh");
}

class DetachedShellLauncher : public ShellLauncher {
public:
    bool launch(const QString& command) override
    {
        return QProcess::startDetached(shellPath(), {QStringLiteral("-lc"), command});
    }
};

} // namespace

std::unique_ptr<ShellLauncher> DesktopServices::shellLauncher()
{
    return std::make_unique<DetachedShellLauncher>();
}
