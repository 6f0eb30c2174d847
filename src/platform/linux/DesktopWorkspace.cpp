/*
 * Opens addresses, files and the sound settings with what the desktop has installed, and draws
 * file icons. Addresses go to QDesktopServices after a check for a handler; files go to the file
 * manager over D-Bus, with their folder as the fallback. The sound settings are started on a
 * worker, which tries a ranked table of desktop entries until one starts. An icon is first
 * resolved to a file, through a desktop entry or the MIME type, and then drawn.
 */
#include "platform/linux/DesktopServices.h"

#include "Foundation/Logging.h"
#include "Foundation/WorkerPool.h"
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

// The desktop entries of sound settings, the desktop they belong to first
// ("" for any).
struct SoundSettingsEntry {
    const char* desktop;
    const char* id;
};

// The order counts among entries of equal rank: startSoundSettings tries them from top to bottom.
constexpr SoundSettingsEntry soundSettingsEntries[] = {
    {"GNOME", "gnome-sound-panel"},
    {"KDE", "kcm_pulseaudio"},
    {"X-Cinnamon", "cinnamon-settings-sound"},
    {"MATE", "mate-volume-control"},
    {"", "org.pulseaudio.pavucontrol"},
    {"", "pavucontrol"},
    {"", "pavucontrol-qt"},
    {"", "com.saivert.pwvucontrol"},
};

// Exec's words without its field codes (%u, %F, …; "%%" is a percent sign).
QStringList execWords(const QString& exec)
{
    QStringList words;
    for (QString word : QProcess::splitCommand(exec)) {
        // Drops a word that is a field code alone, but keeps "%%", which has the same length:
        // "mixer %u 50%%" becomes "mixer" and "50%".
        if (word.size() == 2 && word.at(0) == QLatin1Char('%') && word.at(1) != QLatin1Char('%'))
            continue;
        words << word.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    return words;
}

// The desktop's own settings first, then the desktop-neutral mixers, then
// another desktop's settings; started from the first installed entry.
bool startSoundSettings(const DesktopServices::ProgramStarter& start)
{
    // The variable can name several desktops: "ubuntu:GNOME" ranks the GNOME entry 0, the neutral
    // ones 1 and the others 2.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    const auto rank = [&desktops](const SoundSettingsEntry& candidate) {
        if (!*candidate.desktop)
            return 1;
        return desktops.contains(QString::fromLatin1(candidate.desktop), Qt::CaseInsensitive) ? 0 : 2;
    };
    // One pass per rank. Under KDE this tries kcm_pulseaudio, then the four neutral mixers, then
    // the entries of GNOME, Cinnamon and MATE.
    for (int wanted = 0; wanted <= 2; ++wanted) {
        for (const auto& candidate : soundSettingsEntries) {
            if (rank(candidate) != wanted)
                continue;
            const auto entry = DesktopEntries::installed(QString::fromLatin1(candidate.id));
            QStringList words = entry ? execWords(entry->exec) : QStringList();
            // Covers an entry that is not installed as well as one without a usable Exec.
            if (words.isEmpty())
                continue;
            const QString program = words.takeFirst();
            if (start(program, words))
                return true;
        }
    }
    return false;
}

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
    // Also false when xdg-mime did not start. After the kill, the second wait lets the process end
    // before QProcess is destroyed.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    // No output means no handler, even with exit code 0.
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

class DesktopWorkspace : public Workspace {
public:
    explicit DesktopWorkspace(DesktopServices::ProgramStarter startProgram)
        : m_startProgram(std::move(startProgram))
    {
    }

    bool openUrl(const QUrl& url) override
    {
        if (!url.isValid())
            return false;
        // Local files are opened by their type, not by a scheme handler, so the check would say
        // nothing about them.
        if (!url.isLocalFile() && !hasSchemeHandler(url.scheme()))
            return false;
        return QDesktopServices::openUrl(url);
    }

    bool revealFile(const QString& path) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes URIs, not paths, so a space in the name goes out as "%20". The second
        // argument is a startup id, left empty.
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Blocks the calling thread for up to 5 seconds.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        noteDBusResult(m_failures, lcPlatform, QStringLiteral("FileManager1.ShowItems"), QDBusError(reply));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        // No file manager service: open the folder that holds the file instead.
        return openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }

    // Looking the entries up reads files: on a worker, never the main thread.
    void openSoundSettings() override
    {
        // The job gets its own copy of the starter and does not use this object. An empty result
        // is logged like a failed start.
        m_settings.start<bool>(
            std::chrono::seconds(10), [start = m_startProgram] { return startSoundSettings(start); },
            [](std::optional<bool> started) {
                if (!started.value_or(false))
                    qCInfo(lcPlatform) << "no sound settings program could be started from a desktop entry";
            });
    }

    // Any thread: files are found and drawn without QIcon.
    QImage icon(const QString& path, int extent) override
    {
        QString file;
        if (path.endsWith(QLatin1String(".desktop"))) {
            // An absolute Icon is used as the file itself; a name is looked up among the theme's
            // files.
            if (const auto entry = DesktopEntry::read(path, DesktopEntries::idForPath(path)))
                file = QFileInfo(entry->icon).isAbsolute() ? entry->icon : m_iconFiles.find(entry->icon, extent);
        } else {
            const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
            file = m_iconFiles.find(type.iconName(), extent);
            // The generic icon stands in for a type without one of its own, as "text-x-generic"
            // does for many text types.
            if (file.isEmpty())
                file = m_iconFiles.find(type.genericIconName(), extent);
        }
        return file.isEmpty() ? QImage() : ThemeIconFiles::draw(file, extent);
    }

private:
    const DesktopServices::ProgramStarter m_startProgram;
    WorkerPool m_settings{QStringLiteral("sound-settings"), 1};
    const ThemeIconFiles m_iconFiles = ThemeIconFiles::current();
    RepeatedFailures m_failures;
};

} // namespace

std::unique_ptr<Workspace> DesktopServices::workspace(ProgramStarter startProgram)
{
    // Calling an empty std::function throws, so the default is put in before the worker can call
    // it.
    if (!startProgram)
        startProgram = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    return std::make_unique<DesktopWorkspace>(std::move(startProgram));
}
