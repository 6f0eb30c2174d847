#include "platform/linux/DesktopEntries.h"

#include "Foundation/RegularFile.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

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
    if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX"))
        return {};
    QStringList names;
    for (const QString& name : {language, language.section(QLatin1Char('_'), 0, 0)}) {
        if (!modifier.isEmpty())
            names << name + QLatin1Char('@') + modifier;
        names << name;
    }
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
            inEntry = line == QLatin1String("[Desktop Entry]");
            sawEntry = sawEntry || inEntry;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inEntry && equals > 0) {
            const QString key = line.left(equals).trimmed();
            if (!values.contains(key))
                values.insert(key, line.mid(equals + 1).trimmed());
        }
    }
    const QString type = values.value(QStringLiteral("Type"), QStringLiteral("Application"));
    if (!sawEntry || type != QLatin1String("Application")
        || values.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    DesktopEntry entry;
    entry.path = path;
    entry.id = id;
    entry.name = values.value(QStringLiteral("Name"));
    entry.localizedName = entry.name;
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
    if (relative.endsWith(QLatin1String(".desktop")))
        relative.chop(8);
    return relative;
}

void DesktopEntries::refresh()
{
    const QStringList current = folders();
    std::vector<QDateTime> stamps;
    for (const QString& folder : current)
        stamps.push_back(QFileInfo(folder).lastModified());
    if (m_scanned && current == m_folders && stamps == m_stamps)
        return;
    m_scanned = true;
    m_folders = current;
    m_stamps = stamps;
    m_entries.clear();
    QSet<QString> seen;
    for (const QString& folder : current) {
        const QString root = QFileInfo(folder).absoluteFilePath() + QLatin1Char('/');
        QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (files.hasNext())
            paths << files.next();
        paths.sort();
        for (const QString& path : paths) {
            QString id
                = QFileInfo(path).absoluteFilePath().mid(root.size()).replace(QLatin1Char('/'), QLatin1Char('-'));
            id.chop(8);
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (auto entry = DesktopEntry::read(path, id))
                m_entries.push_back(std::move(*entry));
        }
    }
}

std::optional<DesktopEntry> DesktopEntries::byID(const QString& id)
{
    std::lock_guard lock(m_mutex);
    refresh();
    for (const DesktopEntry& entry : m_entries)
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

std::optional<DesktopEntry> DesktopEntries::byExecutable(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    const QString name = QFileInfo(executablePath).fileName();
    std::lock_guard lock(m_mutex);
    refresh();
    for (const DesktopEntry& entry : m_entries) {
        const QString program = QFileInfo(entry.execProgram()).fileName();
        const bool byExec = !program.isEmpty() && program == name && !isLauncher(program);
        const bool byClass
            = !entry.startupWMClass.isEmpty() && entry.startupWMClass.compare(name, Qt::CaseInsensitive) == 0;
        if (byExec || byClass)
            return entry;
    }
    return std::nullopt;
}
