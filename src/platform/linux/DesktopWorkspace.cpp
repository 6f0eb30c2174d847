#include "platform/linux/DesktopServices.h"

#include "Foundation/Logging.h"
#include "platform/Workspace.h"
#include "platform/linux/DBusFailures.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/ThemeIconFiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Sound settings programs, the desktop they belong to first ("" for any).
struct SoundSettingsProgram {
    const char* desktop;
    const char* program;
    const char* argument;
};

constexpr SoundSettingsProgram soundSettingsPrograms[] = {
    {"GNOME", "gnome-control-center", "sound"},
    {"KDE", "systemsettings", "kcm_pulseaudio"},
    {"X-Cinnamon", "cinnamon-settings", "sound"},
    {"Budgie", "budgie-control-center", "sound"},
    {"MATE", "mate-volume-control", nullptr},
    {"", "pavucontrol", nullptr},
    {"", "pavucontrol-qt", nullptr},
    {"", "pwvucontrol", nullptr},
};

// xdg-open reports success before it knows whether anything handles the
// address, so a scheme without a registered handler counts as not opened.
bool hasSchemeHandler(const QString& scheme)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return false;
    QProcess query;
    query.start(xdgMime,
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

bool startDetached(const SoundSettingsProgram& candidate)
{
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
    if (path.isEmpty())
        return false;
    QStringList arguments;
    if (candidate.argument)
        arguments << QString::fromLatin1(candidate.argument);
    return QProcess::startDetached(path, arguments);
}

class DesktopWorkspace : public Workspace {
public:
    bool openUrl(const QUrl& url) override
    {
        if (!url.isValid())
            return false;
        if (!url.isLocalFile() && !hasSchemeHandler(url.scheme()))
            return false;
        return QDesktopServices::openUrl(url);
    }

    bool revealFile(const QString& path) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        noteDBusResult(m_failures, lcPlatform, QStringLiteral("FileManager1.ShowItems"), QDBusError(reply));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        // No file manager service: open the folder that holds the file instead.
        return openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }

    bool openSoundSettings() override
    {
        // The desktop's own settings first, then the desktop-neutral mixers,
        // then another desktop's settings.
        const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
        const auto rank = [&desktops](const SoundSettingsProgram& candidate) {
            if (!*candidate.desktop)
                return 1;
            return desktops.contains(QString::fromLatin1(candidate.desktop), Qt::CaseInsensitive) ? 0 : 2;
        };
        for (int wanted = 0; wanted <= 2; ++wanted)
            for (const auto& candidate : soundSettingsPrograms)
                if (rank(candidate) == wanted && startDetached(candidate))
                    return true;
        return false;
    }

    // Any thread: files are found and drawn without QIcon.
    QImage icon(const QString& path, int extent) override
    {
        QString file;
        if (path.endsWith(QLatin1String(".desktop"))) {
            if (const auto entry = DesktopEntry::read(path, DesktopEntries::idForPath(path)))
                file = QFileInfo(entry->icon).isAbsolute() ? entry->icon : m_iconFiles.find(entry->icon, extent);
        } else {
            const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
            file = m_iconFiles.find(type.iconName(), extent);
            if (file.isEmpty())
                file = m_iconFiles.find(type.genericIconName(), extent);
        }
        return file.isEmpty() ? QImage() : ThemeIconFiles::draw(file, extent);
    }

private:
    const ThemeIconFiles m_iconFiles = ThemeIconFiles::current();
    RepeatedFailures m_failures;
};

} // namespace

std::unique_ptr<Workspace> DesktopServices::workspace()
{
    return std::make_unique<DesktopWorkspace>();
}
