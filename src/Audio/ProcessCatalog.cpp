#include "Audio/ProcessCatalog.h"

#include "Audio/AudioObjects.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>

using namespace AudioCodes;

namespace ProcessCatalog {

namespace {

const QStringList blockedNames
    = {QStringLiteral("coreaudiod"), QStringLiteral("audioanalyticsd"), QStringLiteral("usbaudiod"),
       QStringLiteral("bluetoothaudiod"), QStringLiteral("Tessermoor")};
constexpr int parentWalkLimit = 8;

struct Owner {
    QString id;
    QString name;
    std::optional<QString> iconPath;
};

bool looksLikeHelper(const QString& bundleID, const QString& path, const QString& name)
{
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
        return Owner{path.isEmpty() ? QStringLiteral("pid:%1").arg(pid) : QStringLiteral("path:") + path, fallbackName,
                     std::nullopt};
    }

private:
    // The application bundle a running application lives in, unless it sits in a system location.
    std::optional<QString> appPath(const RunningApplication& app)
    {
        if (!app.bundlePath)
            return std::nullopt;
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
        if (path.isEmpty() || path.startsWith(*appURL) || app->bundlePath->startsWith(*appURL))
            return bundleOwner(*appURL, app->localizedName);
        return std::nullopt;
    }

    std::optional<Owner> responsibleOwner(pid_t pid)
    {
        const auto responsible = m_processes.responsiblePid(pid);
        if (!responsible || *responsible <= 1 || *responsible == pid)
            return std::nullopt;
        const auto app = m_processes.runningApplication(*responsible);
        if (!app || app->activationPolicy != 0)
            return std::nullopt;
        const auto appURL = app->bundlePath ? outermostApp(*app->bundlePath).value_or(*app->bundlePath) : QString();
        if (appURL.isEmpty())
            return std::nullopt;
        return bundleOwner(appURL, app->localizedName);
    }

    std::optional<Owner> parentOwner(pid_t pid, const QString& path)
    {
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
            if (appURL && (app->activationPolicy == 0 || path.startsWith(*appURL)))
                return bundleOwner(*appURL, app->localizedName);
        }
        return std::nullopt;
    }

    // The outermost enclosing bundle, where bundles are folders with an extension.
    std::optional<QString> outermostApp(const QString& path)
    {
        const QString extension = m_processes.bundleExtension();
        if (extension.isEmpty())
            return std::nullopt;
        std::optional<QString> found;
        QString current = QDir::cleanPath(path);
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

template<typename T> std::optional<T> readScalar(AudioHardware& hardware, AudioObjectID object, uint32_t selector)
{
    T value{};
    uint32_t size = sizeof value;
    if (hardware.getPropertyData(object, {selector, scopeGlobal, 0}, size, &value) != 0)
        return std::nullopt;
    return value;
}

} // namespace

std::vector<DiscoveredApp> snapshot(AudioHardware& hardware, ProcessInfo& processes)
{
    const pid_t ownPid = processes.ownPid();
    const auto ownBundleID = processes.ownBundleIdentifier();
    Classifier classifier(processes);
    std::vector<DiscoveredApp> apps;
    std::map<QString, size_t> byOwner;
    for (AudioObjectID object : AudioObjects::objectIDs(hardware, systemObject, processObjectList, scopeGlobal)) {
        const auto pid = readScalar<int32_t>(hardware, object, processPID);
        if (!pid || *pid < 2 || *pid == ownPid)
            continue;
        const auto running = readScalar<uint32_t>(hardware, object, processIsRunningOutput);
        const bool isRunning = running && *running != 0;
        const QString bundleID
            = AudioObjects::copyString(hardware, object, processBundleID, scopeGlobal).value_or(QString());
        const Owner owner = classifier.owner(*pid, bundleID);
        if (blockedNames.contains(owner.name) || (ownBundleID && owner.id == *ownBundleID)
            || owner.id == QLatin1String("com.apple.audio.coreaudiod"))
            continue;
        const auto known = byOwner.find(owner.id);
        if (known == byOwner.end()) {
            byOwner[owner.id] = apps.size();
            apps.push_back(DiscoveredApp{owner.id, owner.name, owner.iconPath, {object}, isRunning});
            continue;
        }
        DiscoveredApp& app = apps[known->second];
        if (std::find(app.processObjectIDs.begin(), app.processObjectIDs.end(), object) == app.processObjectIDs.end())
            app.processObjectIDs.push_back(object);
        app.isPlaying = app.isPlaying || isRunning;
        if (!app.iconPath)
            app.iconPath = owner.iconPath;
    }
    for (DiscoveredApp& app : apps)
        std::sort(app.processObjectIDs.begin(), app.processObjectIDs.end());
    return apps;
}

QString dumpLines(const std::vector<DiscoveredApp>& apps)
{
    QString text;
    for (const DiscoveredApp& app : apps) {
        QStringList ids;
        for (AudioObjectID id : app.processObjectIDs)
            ids << QString::number(id);
        text += QStringLiteral("%1\t%2\t%3\tobjects=[%4]\n")
                    .arg(app.isPlaying ? QStringLiteral("PLAY") : QStringLiteral("idle"), app.name, app.id,
                         ids.join(QStringLiteral(", ")));
    }
    return text;
}

} // namespace ProcessCatalog
