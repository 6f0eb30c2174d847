#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// A running application as the desktop knows it.
struct RunningApplication {
    std::optional<QString> bundlePath; // the application bundle (on Linux: its desktop file)
    std::optional<QString> localizedName;
    int activationPolicy = 0; // 0 = regular
};

// What an application bundle declares about itself.
struct BundleInfo {
    std::optional<QString> identifier;
    std::optional<QString> localizedDisplayName; // "CFBundleDisplayName", localized
    std::optional<QString> displayName; // "CFBundleDisplayName"
    std::optional<QString> bundleName; // "CFBundleName"
};

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;

    virtual pid_t ownPid() = 0;
    virtual std::optional<QString> ownBundleIdentifier() = 0;

    // Empty when unknown.
    virtual QString executablePath(pid_t pid) = 0;
    // Nothing when the process information cannot be read.
    virtual std::optional<pid_t> parentPid(pid_t pid) = 0;
    // Nothing when the platform has no responsibility lookup at all; otherwise
    // the pid of the process responsible for `pid`.
    virtual std::optional<pid_t> responsiblePid(pid_t pid) = 0;

    virtual std::optional<RunningApplication> runningApplication(pid_t pid) = 0;
    // Nothing when no bundle can be opened at `path`.
    virtual std::optional<BundleInfo> bundle(const QString& path) = 0;
    virtual QString displayName(const QString& path) = 0;

    // Path prefixes of system locations whose applications never own audio
    // directly, and the extension that marks an application bundle (empty
    // where bundles are not folders, so there is nothing to walk).
    virtual QStringList systemPrefixes() const = 0;
    virtual QString bundleExtension() const = 0;
};
