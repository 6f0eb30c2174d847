/*
 * Answers questions about a process by reading its files under /proc and matching what they say
 * against desktop entries. runningApplication rests on launchedEntry, which tries the evidence in
 * turn: environment hints, the Flatpak id, the systemd unit in the cgroup path and last the
 * executable. A process can exit between two reads, so a file that cannot be opened reads as empty
 * and the search moves on to the next source. For bundle and displayName, the path of a desktop
 * file takes the place of a bundle's path.
 */
#include "platform/linux/LinuxProcessInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace {

QString procPath(pid_t pid, const char* entry)
{
    // An empty entry gives the process folder itself, such as "/proc/42/", which
    // runningApplication uses to test that the process exists.
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

QByteArray readProcFile(pid_t pid, const char* entry)
{
    QFile file(procPath(pid, entry));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

pid_t LinuxProcessInfo::ownPid()
{
    return getpid();
}

std::optional<QString> LinuxProcessInfo::ownBundleIdentifier()
{
    return QStringLiteral("app.tessermoor");
}

QString LinuxProcessInfo::executablePath(pid_t pid)
{
    if (pid <= 0)
        return {};
    QString target = QFile::symLinkTarget(procPath(pid, "exe"));
    // The kernel adds this suffix to the link once the running file is unlinked, as an upgrade
    // does; without it the path can still be matched to an entry.
    const QLatin1String deleted(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

std::optional<pid_t> LinuxProcessInfo::parentPid(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // "pid (comm) state ppid …": comm may hold blanks and parentheses.
    const QByteArray stat = readProcFile(pid, "stat");
    // The last parenthesis ends comm whatever the name holds: "42 (a) b) S 7 1" leaves "S 7 1",
    // where field 1 is the parent, 7.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    bool ok = false;
    const int parent = fields.size() > 1 ? fields.at(1).toInt(&ok) : 0;
    return ok ? std::optional<pid_t>(pid_t(parent)) : std::nullopt;
}

std::optional<pid_t> LinuxProcessInfo::responsiblePid(pid_t)
{
    return std::nullopt; // Linux has no responsibility lookup
}

QHash<QString, QString> LinuxProcessInfo::environment(pid_t pid)
{
    QHash<QString, QString> variables;
    for (const QByteArray& item : readProcFile(pid, "environ").split('\0')) {
        const qsizetype equals = item.indexOf('=');
        // Splitting at the first "=" keeps later ones in the value; the empty piece after the
        // final NUL has no "=" and is dropped.
        if (equals > 0)
            variables.insert(QString::fromLocal8Bit(item.left(equals)), QString::fromLocal8Bit(item.mid(equals + 1)));
    }
    return variables;
}

std::optional<QString> LinuxProcessInfo::scopeApplicationID(const QString& cgroupLine,
                                                            const std::function<bool(const QString&)>& known)
{
    // app[-<launcher>]-<id>-<random>.scope or app[-<launcher>]-<id>[@<random>].service
    static const QRegularExpression scope(QStringLiteral("^app-(.+)-[0-9a-f]+\\.scope$"));
    // The lazy group stops before an "@", so the instance part stays out of the captured name.
    static const QRegularExpression service(QStringLiteral("^app-(.+?)(?:@[^/]*)?\\.service$"));
    // Only the last component of the cgroup path is examined, so a process in a group nested below
    // its unit finds no match here.
    const QString name = cgroupLine.section(QLatin1Char('/'), -1);
    auto match = scope.match(name);
    if (!match.hasMatch())
        match = service.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    QString middle = match.captured(1);
    // systemd writes a hyphen inside a name as "\x2d", because a plain one separates the parts.
    middle.replace(QLatin1String("\\x2d"), QLatin1String("-"));
    // The optional launcher cannot be told from the id by its form, so "gnome-org.example.Player"
    // is tried whole, then as "org.example.Player". Without a hyphen the second candidate is empty
    // and skipped.
    const QStringList candidates = {middle, middle.section(QLatin1Char('-'), 1)};
    for (const QString& candidate : candidates)
        if (!candidate.isEmpty() && known(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<DesktopEntry> LinuxProcessInfo::launchedEntry(pid_t pid)
{
    const auto variables = environment(pid);
    // GIO's hint is inherited by children; when it names a pid, only that process was launched.
    const QString gioPid = variables.value(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"));
    QStringList hints;
    if (gioPid.isEmpty() || gioPid == QString::number(pid))
        hints << variables.value(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"));
    hints << variables.value(QStringLiteral("BAMF_DESKTOP_FILE_HINT"));
    // A hint that is unset or yields no entry does not end the search; the next source gets its
    // turn.
    for (const QString& path : hints)
        if (!path.isEmpty())
            if (auto entry = DesktopEntry::read(path, DesktopEntries::idForPath(path)))
                return entry;
    if (const QString flatpak = variables.value(QStringLiteral("FLATPAK_ID")); !flatpak.isEmpty())
        if (auto entry = m_entries.byID(flatpak))
            return entry;
    const auto cgroups = QString::fromLocal8Bit(readProcFile(pid, "cgroup")).split(QLatin1Char('\n'));
    for (const QString& line : cgroups) {
        const auto id = scopeApplicationID(line, [&](const QString& id) { return m_entries.byID(id).has_value(); });
        if (id)
            return m_entries.byID(*id);
    }
    return m_entries.byExecutable(executablePath(pid));
}

std::optional<RunningApplication> LinuxProcessInfo::runningApplication(pid_t pid)
{
    if (pid <= 0 || !QFileInfo::exists(procPath(pid, "")))
        return std::nullopt;
    const auto entry = launchedEntry(pid);
    if (!entry)
        return std::nullopt;
    RunningApplication app;
    app.bundlePath = entry->path;
    // An empty name is not copied, so the field keeps its default instead of holding an empty
    // string.
    if (!entry->localizedName.isEmpty())
        app.localizedName = entry->localizedName;
    app.activationPolicy = entry->noDisplay ? 1 : 0;
    return app;
}

std::optional<BundleInfo> LinuxProcessInfo::bundle(const QString& path)
{
    const auto entry = DesktopEntry::read(path, DesktopEntries::idForPath(path));
    if (!entry)
        return std::nullopt;
    BundleInfo info;
    info.identifier = entry->id;
    if (!entry->localizedName.isEmpty())
        info.localizedDisplayName = entry->localizedName;
    if (!entry->name.isEmpty())
        info.displayName = entry->name;
    return info;
}

QString LinuxProcessInfo::displayName(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // The name comes from the path alone, without reading the file: "/a/player.desktop" gives
    // "player", and other file names stay whole.
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    return name;
}

QStringList LinuxProcessInfo::systemPrefixes() const
{
    return {QStringLiteral("/usr/libexec/"), QStringLiteral("/usr/lib/systemd/")};
}

QString LinuxProcessInfo::bundleExtension() const
{
    return {};
}
