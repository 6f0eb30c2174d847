/*
 * Turns the sound server's flat list of streams into the applications behind them, and prints that
 * list as text. snapshot sorts the streams, has Classifier name one owner per process, and merges
 * streams whose owners share an id. Classifier tries the process's own bundle first; for processes
 * that look like helpers it then tries the responsible process and the parent chain. What is left
 * gets an id made from its path or pid.
 */
#include "Audio/ProcessCatalog.h"


#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>

namespace ProcessCatalog {

namespace {

// Compared whole and case-sensitively with the resolved owner's name, which may be a bundle's
// display name and not the executable's.
const QStringList blockedNames
    = {QStringLiteral("coreaudiod"), QStringLiteral("audioanalyticsd"), QStringLiteral("usbaudiod"),
       QStringLiteral("bluetoothaudiod"), QStringLiteral("Tessermoor")};
// The most ancestors parentOwner looks at before it gives up.
constexpr int parentWalkLimit = 8;

struct Owner {
    QString id;
    QString name;
    std::optional<QString> iconPath;
};

bool looksLikeHelper(const QString& bundleID, const QString& path, const QString& name)
{
    // The marks are lower case, so the text must be too. A mark counts anywhere in it, even in a
    // folder name along the path.
    const QString text = QStringList{bundleID, path, name}.join(QLatin1Char(' ')).toLower();
    for (const char* mark : {"helper", "webkit", "renderer", "gpu process"})
        if (text.contains(QLatin1String(mark)))
            return true;
    return false;
}

// Decides which application owns one process, from what ProcessInfo reports.
class Classifier {
public:
    explicit Classifier(ProcessInfo& processes)
        : m_processes(processes)
    {}

    Owner owner(pid_t pid, const QString& audioBundleID)
    {
        const QString path = m_processes.executablePath(pid);
        const QString fallbackName
            = path.isEmpty() ? QStringLiteral("Process %1").arg(pid) : QFileInfo(path).fileName();
        if (const auto direct = directOwner(pid, path))
            return *direct;
        if (looksLikeHelper(audioBundleID, path, fallbackName)) {
            if (const auto responsible = responsibleOwner(pid))
                return *responsible;
            if (const auto parent = parentOwner(pid, path))
                return *parent;
        }
        // The last resort has no icon. "/usr/bin/mpv" gives the name "mpv" and the id
        // "path:/usr/bin/mpv"; pid 812 without a path gives "Process 812" and "pid:812".
        return Owner{path.isEmpty() ? QStringLiteral("pid:%1").arg(pid) : QStringLiteral("path:") + path, fallbackName,
                     std::nullopt};
    }

private:
    // The application bundle a running application lives in, unless it sits in a system location.
    std::optional<QString> appPath(const RunningApplication& app)
    {
        if (!app.bundlePath)
            return std::nullopt;
        // A bundle nested in another is lifted to the outermost one first, so the prefix test
        // judges the enclosing application.
        const QString path = outermostApp(*app.bundlePath).value_or(*app.bundlePath);
        for (const QString& prefix : m_processes.systemPrefixes())
            if (path.startsWith(prefix))
                return std::nullopt;
        return path;
    }

    std::optional<Owner> directOwner(pid_t pid, const QString& path)
    {
        const auto app = m_processes.runningApplication(pid);
        if (!app)
            return std::nullopt;
        const auto appURL = appPath(*app);
        if (!appURL)
            return std::nullopt;
        // bundlePath can be dereferenced here because appPath returns nothing when it is unset.
        if (path.isEmpty() || path.startsWith(*appURL) || app->bundlePath->startsWith(*appURL))
            return bundleOwner(*appURL, app->localizedName);
        return std::nullopt;
    }

    std::optional<Owner> responsibleOwner(pid_t pid)
    {
        const auto responsible = m_processes.responsiblePid(pid);
        // Pids 0 and 1 and the process itself name no other application, so the caller goes on to
        // the parent chain.
        if (!responsible || *responsible <= 1 || *responsible == pid)
            return std::nullopt;
        const auto app = m_processes.runningApplication(*responsible);
        if (!app || app->activationPolicy != 0)
            return std::nullopt;
        // Unlike the other two lookups this one does not go through appPath, so a bundle under a
        // system prefix is accepted here.
        const auto appURL = app->bundlePath ? outermostApp(*app->bundlePath).value_or(*app->bundlePath) : QString();
        if (appURL.isEmpty())
            return std::nullopt;
        return bundleOwner(appURL, app->localizedName);
    }

    std::optional<Owner> parentOwner(pid_t pid, const QString& path)
    {
        // Stops a walk that comes back to a pid it has already seen, as a loop in the reported
        // parents would make it do.
        QSet<pid_t> visited;
        pid_t current = pid;
        for (int step = 0; step < parentWalkLimit; ++step) {
            if (visited.contains(current))
                break;
            visited.insert(current);
            const auto parent = m_processes.parentPid(current);
            if (!parent || *parent < 2)
                break;
            current = *parent;
            const auto app = m_processes.runningApplication(current);
            const auto appURL = app ? appPath(*app) : std::nullopt;
            // An ancestor with a nonzero activationPolicy still counts when the helper's
            // executable lies inside its bundle. An empty path never passes that second test.
            if (appURL && (app->activationPolicy == 0 || path.startsWith(*appURL)))
                return bundleOwner(*appURL, app->localizedName);
        }
        return std::nullopt;
    }

    // The outermost enclosing bundle, where bundles are folders with an extension.
    std::optional<QString> outermostApp(const QString& path)
    {
        const QString extension = m_processes.bundleExtension();
        // With an empty extension each folder without a suffix would match, and the walk below
        // would end up returning "/".
        if (extension.isEmpty())
            return std::nullopt;
        std::optional<QString> found;
        QString current = QDir::cleanPath(path);
        // Walks up to the root and overwrites `found` at each match, so the last match is the
        // outermost. With the extension "app", "/Apps/A.app/Contents/B.app/run" first finds B.app
        // and then settles on "/Apps/A.app". A relative path ends the walk when no slash is left.
        while (true) {
            if (QFileInfo(current).suffix() == extension)
                found = current;
            if (current == QLatin1String("/"))
                break;
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            const QString parent = slash > 0 ? current.left(slash) : QStringLiteral("/");
            if (slash < 0 || parent == current)
                break;
            current = parent;
        }
        return found;
    }

    Owner bundleOwner(const QString& bundlePath, const std::optional<QString>& fallbackName)
    {
        const auto bundle = m_processes.bundle(bundlePath);
        Owner result;
        // snapshot groups by this id, so a bundle without an identifier is told apart by its path.
        result.id = bundle && bundle->identifier ? *bundle->identifier : QStringLiteral("path:") + bundlePath;
        if (bundle && bundle->localizedDisplayName)
            result.name = *bundle->localizedDisplayName;
        else if (bundle && bundle->displayName)
            result.name = *bundle->displayName;
        else if (bundle && bundle->bundleName)
            result.name = *bundle->bundleName;
        else if (fallbackName)
            result.name = *fallbackName;
        else
            result.name = m_processes.displayName(bundlePath);
        result.iconPath = bundlePath;
        return result;
    }

    ProcessInfo& m_processes;
};

} // namespace

std::vector<DiscoveredApp> snapshot(AudioHardware& hardware, ProcessInfo& processes)
{
    const pid_t ownPid = processes.ownPid();
    const auto ownBundleID = processes.ownBundleIdentifier();
    Classifier classifier(processes);
    std::vector<DiscoveredApp> apps;
    std::map<QString, size_t> byOwner;
    std::map<pid_t, std::optional<Owner>> owners; // each process is classified once
    std::vector<AudioStream> streams = hardware.streams();
    // This order carries over to the result: each application's streams ascend by index, and
    // applications stand in the order of their lowest one.
    std::sort(streams.begin(), streams.end(),
              [](const AudioStream& a, const AudioStream& b) { return a.index < b.index; });
    for (const AudioStream& stream : streams) {
        if (stream.pid < 2 || stream.pid == ownPid)
            continue;
        auto known = owners.find(stream.pid);
        if (known == owners.end()) {
            Owner owner = classifier.owner(stream.pid, stream.applicationID);
            // The test runs on the resolved owner, so a helper process that resolves to this
            // application's own bundle is left out too.
            const bool blocked = blockedNames.contains(owner.name) || (ownBundleID && owner.id == *ownBundleID)
                || owner.id == QLatin1String("com.apple.audio.coreaudiod");
            // A blocked process is remembered as nullopt, so its later streams are skipped without
            // classifying it again.
            known = owners.emplace(stream.pid, blocked ? std::nullopt : std::optional(std::move(owner))).first;
        }
        if (!known->second)
            continue;
        const Owner& owner = *known->second;
        const auto listed = byOwner.find(owner.id);
        if (listed == byOwner.end()) {
            // Holds an index and not a pointer, because push_back may move the elements. The size
            // is taken before the push, so it is the new entry's position.
            byOwner[owner.id] = apps.size();
            apps.push_back(DiscoveredApp{owner.id, owner.name, owner.iconPath, {stream}, stream.playing});
            continue;
        }
        // Name and id stay as the owner's first stream set them. Later streams can only add
        // themselves, turn isPlaying on or fill in a missing icon.
        DiscoveredApp& app = apps[listed->second];
        app.streams.push_back(stream);
        app.isPlaying = app.isPlaying || stream.playing;
        if (!app.iconPath)
            app.iconPath = owner.iconPath;
    }
    return apps;
}

QString dumpLines(const std::vector<DiscoveredApp>& apps)
{
    QString text;
    for (const DiscoveredApp& app : apps) {
        QStringList ids;
        for (const AudioStream& stream : app.streams)
            ids << QString::number(stream.index);
        // The four texts go into one arg call, which replaces the markers in a single pass, so a
        // "%1" inside an application's name stays as it is. Streams 3 and 7 end the line with
        // "streams=[3, 7]".
        text += QStringLiteral("%1\t%2\t%3\tstreams=[%4]\n")
                    .arg(app.isPlaying ? QStringLiteral("PLAY") : QStringLiteral("idle"), app.name, app.id,
                         ids.join(QStringLiteral(", ")));
    }
    return text;
}

} // namespace ProcessCatalog
