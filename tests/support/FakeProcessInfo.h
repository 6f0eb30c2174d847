#pragma once

#include "platform/ProcessInfo.h"

#include <QHash>

#include <map>
#include <unordered_map>

// Process information a test makes up: executable paths, parents, the
// responsible process, running applications and bundles by path. Folder
// bundles with the extension "app" and the usual system locations by default.
class FakeProcessInfo : public ProcessInfo {
public:
    pid_t own = 99;
    std::optional<QString> ownBundleID;
    std::map<pid_t, QString> paths;
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, pid_t> responsible; // a pid missing here has no responsible process
    std::map<pid_t, RunningApplication> applications;
    std::unordered_map<QString, BundleInfo> bundles;
    QStringList prefixes = {QStringLiteral("/System/"), QStringLiteral("/usr/"), QStringLiteral("/Library/")};
    QString extension = QStringLiteral("app");

    // A regular application with a bundle at `bundlePath`.
    void addApplication(pid_t pid, const QString& bundlePath, const QString& identifier, const QString& name,
                        int activationPolicy = 0);

    pid_t ownPid() override { return own; }
    std::optional<QString> ownBundleIdentifier() override { return ownBundleID; }
    QString executablePath(pid_t pid) override;
    std::optional<pid_t> parentPid(pid_t pid) override;
    std::optional<pid_t> responsiblePid(pid_t pid) override;
    std::optional<RunningApplication> runningApplication(pid_t pid) override;
    std::optional<BundleInfo> bundle(const QString& path) override;
    QString displayName(const QString& path) override;
    QStringList systemPrefixes() const override { return prefixes; }
    QString bundleExtension() const override { return extension; }
};
