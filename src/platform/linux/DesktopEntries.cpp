/*
 * Reads .desktop files and finds the application behind an id or an executable. Lookups take
 * m_mutex, rebuild the index when m_stale is set and hand back copies from m_entries, into which
 * three hashes hold positions. Folder changes set the flag through a file system watcher that
 * lives on the creating thread; a build may run on another thread, so watch() passes its folder
 * list over by a queued call. idForPath and installed are static and use neither the index nor the
 * lock.
 */
#include "platform/linux/DesktopEntries.h"

#include "Foundation/RegularFile.h"

#include <QAbstractEventDispatcher>
#include <QDirIterator>
#include <QFileSystemWatcher>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace {

// "sr_RS.UTF-8@latin" → Name[sr_RS@latin], Name[sr_RS], Name[sr@latin], Name[sr]:
// the order in which desktop entries are localized.
QStringList localeKeys()
{
    QString locale = qEnvironmentVariable("LC_ALL");
    if (locale.isEmpty())
        locale = qEnvironmentVariable("LC_MESSAGES");
    if (locale.isEmpty())
        locale = qEnvironmentVariable("LANG");
    if (locale.isEmpty())
        locale = QLocale::system().name();
    const QString modifier = locale.section(QLatin1Char('@'), 1);
    const QString language = locale.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    // Without keys, read() keeps the plain Name as the localized one.
    if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX"))
        return {};
    QStringList names;
    for (const QString& name : {language, language.section(QLatin1Char('_'), 0, 0)}) {
        if (!modifier.isEmpty())
            names << name + QLatin1Char('@') + modifier;
        names << name;
    }
    // A locale without a country, such as "de", gives the same name in both rounds.
    names.removeDuplicates();
    QStringList keys;
    for (const QString& name : names)
        keys << QStringLiteral("Name[%1]").arg(name);
    return keys;
}

// Programs that run someone else's code: an entry starting one of them says
// nothing about other processes of that program.
bool isLauncher(const QString& program)
{
    // Anchored at both ends, so the whole file name must match: "python3.11" is a launcher,
    // "python-editor" is not.
    static const QRegularExpression launcher(
        QStringLiteral("^(sh|bash|dash|zsh|flatpak|snap|java|perl|ruby|node|gjs|wine|python[0-9.]*)$"));
    return launcher.match(program).hasMatch();
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::read(const QString& path, const QString& id)
{
    // Launch hints name any path another process chose: a device or a pipe
    // there would never end (or never start) the read.
    constexpr qint64 largestEntry = 1 << 20;
    QFile file;
    if (RegularFile::open(file, path, largestEntry) != RegularFile::Refusal::none)
        return std::nullopt;
    QTextStream in(&file);
    bool inEntry = false;
    bool sawEntry = false;
    QHash<QString, QString> values;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the entry, so the Name and Exec of a "[Desktop Action
            // …]" group are not mixed in. sawEntry stays set and tells a file with the group from
            // one without.
            inEntry = line == QLatin1String("[Desktop Entry]");
            sawEntry = sawEntry || inEntry;
            continue;
        }
        // Splits at the first "=", so "Exec=env A=1 player" keeps "env A=1 player" whole. A line
        // that starts with "=" has no key and is passed over.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inEntry && equals > 0) {
            const QString key = line.left(equals).trimmed();
            // The first value of a repeated key wins.
            if (!values.contains(key))
                values.insert(key, line.mid(equals + 1).trimmed());
        }
    }
    // An entry without a Type counts as an application.
    const QString type = values.value(QStringLiteral("Type"), QStringLiteral("Application"));
    if (!sawEntry || type != QLatin1String("Application")
        || values.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    entry.id = id;
    entry.name = values.value(QStringLiteral("Name"));
    entry.localizedName = entry.name;
    // The keys run from most to least specific, so the first one present is the best translation.
    for (const QString& key : localeKeys()) {
        if (values.contains(key)) {
            entry.localizedName = values.value(key);
            break;
        }
    }
    entry.exec = values.value(QStringLiteral("Exec"));
    entry.icon = values.value(QStringLiteral("Icon"));
    entry.startupWMClass = values.value(QStringLiteral("StartupWMClass"));
    entry.noDisplay = values.value(QStringLiteral("NoDisplay")) == QLatin1String("true");
    return entry;
}

// "/usr/bin/env A=1 player %U" gives "player": env is recognized by file name, then the words
// holding "=" are skipped. Empty when Exec is empty or no word is left.
QString DesktopEntry::execProgram() const
{
    const QStringList words = QProcess::splitCommand(exec);
    qsizetype first = 0;
    if (!words.isEmpty() && QFileInfo(words.first()).fileName() == QLatin1String("env")) {
        first = 1;
        while (first < words.size() && words.at(first).contains(QLatin1Char('=')))
            ++first;
    }
    return first < words.size() ? words.at(first) : QString();
}

QStringList DesktopEntries::folders()
{
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// The subfolders become part of the id: "kde/player.desktop" below an applications folder gives
// "kde-player". A file outside these folders gets its bare file name. build() forms its ids the
// same way, so both agree.
QString DesktopEntries::idForPath(const QString& path)
{
    const QString clean = QFileInfo(path).absoluteFilePath();
    QString relative = QFileInfo(clean).fileName();
    for (const QString& folder : folders()) {
        const QString prefix = QFileInfo(folder).absoluteFilePath() + QLatin1Char('/');
        if (clean.startsWith(prefix)) {
            relative = clean.mid(prefix.size());
            break;
        }
    }
    relative.replace(QLatin1Char('/'), QLatin1Char('-'));
    // ".desktop" has 8 characters.
    if (relative.endsWith(QLatin1String(".desktop")))
        relative.chop(8);
    return relative;
}

DesktopEntries::DesktopEntries()
{
    // Without an event loop (a one-shot listing) nothing would tell of changes.
    if (!QAbstractEventDispatcher::instance())
        return;
    m_watcher = new QFileSystemWatcher;
    // A change marks the index stale; the next lookup builds it again.
    const auto changed = [this] {
        const std::lock_guard lock(m_mutex);
        m_stale = true;
    };
    // The watcher is also the context object, so the handler runs on the watcher's thread, and the
    // connection ends with it.
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watcher, changed);
}

DesktopEntries::~DesktopEntries()
{
    // Ends the change handler, which uses m_mutex and m_stale, and drops updates still queued for
    // the watcher, before the members go.
    delete m_watcher;
}

int DesktopEntries::builds() const
{
    const std::lock_guard lock(m_mutex);
    return m_builds;
}

// The caller holds m_mutex. It is not recursive, so nothing called from here may lock it again.
void DesktopEntries::ensureIndex()
{
    if (m_stale)
        build();
}

void DesktopEntries::build()
{
    // The change handler needs m_mutex, which is held during the build. A change reported
    // meanwhile therefore sets the flag after the build, and the next lookup builds again.
    m_stale = false;
    ++m_builds;
    m_entries.clear();
    m_byID.clear();
    m_byProgram.clear();
    m_byClass.clear();
    QStringList watched;
    for (const QString& folder : folders()) {
        // A folder that does not exist yet is seen coming through its nearest parent.
        QFileInfo existing(folder);
        while (!existing.isDir() && !existing.isRoot())
            existing.setFile(existing.absolutePath());
        watched << existing.absoluteFilePath();
        const QString root = QFileInfo(folder).absoluteFilePath() + QLatin1Char('/');
        // A watched directory does not report changes inside its subfolders, so each one is listed
        // by itself.
        QDirIterator subfolders(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (subfolders.hasNext())
            watched << subfolders.next();
        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (files.hasNext())
            paths << files.next();
        // The iterator promises no order. Sorting settles which of two entries in one folder that
        // start the same program is first, and so wins.
        paths.sort();
        for (const QString& path : paths) {
            QString id
                = QFileInfo(path).absoluteFilePath().mid(root.size()).replace(QLatin1Char('/'), QLatin1Char('-'));
            id.chop(8);
            if (m_byID.contains(id))
                continue;
            auto entry = DesktopEntry::read(path, id);
            if (!entry)
                continue;
            // The index the entry gets from push_back below; nothing may skip the rest of this
            // round once it is stored. Positions stay valid when the vector grows, pointers would
            // not.
            const qsizetype position = qsizetype(m_entries.size());
            m_byID.insert(id, position);
            const QString program = QFileInfo(entry->execProgram()).fileName();
            if (!program.isEmpty() && !isLauncher(program) && !m_byProgram.contains(program))
                m_byProgram.insert(program, position);
            const QString windowClass = entry->startupWMClass.toLower();
            if (!windowClass.isEmpty() && !m_byClass.contains(windowClass))
                m_byClass.insert(windowClass, position);
            m_entries.push_back(std::move(*entry));
        }
    }
    // Missing folders can share the same nearest parent.
    watched.removeDuplicates();
    watch(std::move(watched));
}

// The watcher belongs to the thread that made this object: a build on
// another thread hands it the folders through that thread's event loop.
void DesktopEntries::watch(QStringList paths)
{
    if (!m_watcher)
        return;
    // Holds its own copy of the paths, since it may run after build() has returned. Only the
    // differences are applied, so unchanged folders stay watched without a gap.
    const auto update = [watcher = m_watcher, paths] {
        const QStringList before = watcher->directories();
        QStringList gone;
        for (const QString& path : before)
            if (!paths.contains(path))
                gone << path;
        QStringList added;
        for (const QString& path : paths)
            if (!before.contains(path))
                added << path;
        if (!gone.isEmpty())
            watcher->removePaths(gone);
        if (!added.isEmpty())
            watcher->addPaths(added);
    };
    if (QThread::currentThread() == m_watcher->thread())
        update();
    else
        QMetaObject::invokeMethod(m_watcher, update, Qt::QueuedConnection);
}

std::optional<DesktopEntry> DesktopEntries::byID(const QString& id)
{
    const std::lock_guard lock(m_mutex);
    ensureIndex();
    const auto found = m_byID.constFind(id);
    // A copy, so the result outlives the lock and a later rebuild.
    return found == m_byID.cend() ? std::nullopt : std::optional(m_entries.at(size_t(*found)));
}

std::optional<DesktopEntry> DesktopEntries::byExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    const QString name = QFileInfo(executablePath).fileName();
    const std::lock_guard lock(m_mutex);
    ensureIndex();
    // The earlier entry wins when one names the program and another its window class.
    const qsizetype byExec = m_byProgram.value(name, -1);
    const qsizetype byClass = m_byClass.value(name.toLower(), -1);
    // -1 means not found. With byExec 7 and byClass 3 the result is 3; with one missing it is the
    // other, and with both missing it stays -1.
    const qsizetype position = byExec < 0 ? byClass : byClass < 0 ? byExec : std::min(byExec, byClass);
    return position < 0 ? std::nullopt : std::optional(m_entries.at(size_t(position)));
}

std::optional<DesktopEntry> DesktopEntries::installed(const QString& id)
{
    for (const QString& folder : folders()) {
        const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
        // The first folder that has the file decides, even when read() rejects it: a user's entry
        // with Hidden=true gives nothing, although a system folder may hold a usable one.
        if (QFileInfo::exists(path))
            return DesktopEntry::read(path, id);
    }
    return std::nullopt;
}
