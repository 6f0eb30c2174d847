#pragma once

#include "platform/ProcessInfo.h"
#include "platform/linux/DesktopEntries.h"

#include <QHash>

#include <functional>

// ProcessInfo from /proc and the XDG desktop entries: a process belongs to
// the desktop entry that launched it (launch hints in its environment, its
// Flatpak id, its systemd application scope) or, failing those, to an entry
// whose Exec or StartupWMClass names its executable.
class LinuxProcessInfo : public ProcessInfo {
public:
    pid_t ownPid() override;
    std::optional<QString> ownBundleIdentifier() override;
    QString executablePath(pid_t pid) override;
    std::optional<pid_t> parentPid(pid_t pid) override;
    std::optional<pid_t> responsiblePid(pid_t pid) override;
    std::optional<RunningApplication> runningApplication(pid_t pid) override;
    std::optional<BundleInfo> bundle(const QString& path) override;
    QString displayName(const QString& path) override;
    QStringList systemPrefixes() const override;
    QString bundleExtension() const override;

    // The desktop id in a systemd unit name such as
    // "app-gnome-org.example.Player-4711.scope", checked against `known`.
    static std::optional<QString> scopeApplicationID(const QString& cgroupLine,
                                                     const std::function<bool(const QString&)>& known);

private:
    std::optional<DesktopEntry> launchedEntry(pid_t pid);
    static QHash<QString, QString> environment(pid_t pid);

    DesktopEntries m_entries;
};
