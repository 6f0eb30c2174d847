/*
 * Answers process and bundle questions from the maps a test fills in, without asking the running
 * system. A pid or bundle path that was not entered gives an empty string or nullopt.
 */
#include "support/FakeProcessInfo.h"

#include <QFileInfo>

// Fills two maps, so the path from runningApplication(pid) is one that bundle() knows.
// executablePath(pid) stays empty unless the test sets paths itself.
void FakeProcessInfo::addApplication(pid_t pid, const QString& bundlePath, const QString& identifier,
                                     const QString& name, int activationPolicy)
{
    applications[pid] = RunningApplication{bundlePath, name, activationPolicy};
    BundleInfo info;
    info.identifier = identifier;
    info.displayName = name;
    bundles[bundlePath] = info;
}

QString FakeProcessInfo::executablePath(pid_t pid)
{
    const auto found = paths.find(pid);
    return found == paths.end() ? QString() : found->second;
}

std::optional<pid_t> FakeProcessInfo::parentPid(pid_t pid)
{
    const auto found = parents.find(pid);
    return found == parents.end() ? std::nullopt : std::optional<pid_t>(found->second);
}

std::optional<pid_t> FakeProcessInfo::responsiblePid(pid_t pid)
{
    const auto found = responsible.find(pid);
    return found == responsible.end() ? std::nullopt : std::optional<pid_t>(found->second);
}

std::optional<RunningApplication> FakeProcessInfo::runningApplication(pid_t pid)
{
    const auto found = applications.find(pid);
    return found == applications.end() ? std::nullopt : std::optional<RunningApplication>(found->second);
}

std::optional<BundleInfo> FakeProcessInfo::bundle(const QString& path)
{
    const auto found = bundles.find(path);
    return found == bundles.end() ? std::nullopt : std::optional<BundleInfo>(found->second);
}

QString FakeProcessInfo::displayName(const QString& path)
{
    // Works on the path alone and cuts just the last suffix: "/Applications/My.Tool.app" gives
    // "My.Tool", whatever name addApplication was given.
    return QFileInfo(path).completeBaseName();
}
