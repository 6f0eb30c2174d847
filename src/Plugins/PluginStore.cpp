/*
 * Reads plugin definitions from a folder of JSON files and carries out the action of the one
 * picked. ensureSamples() seeds the folder, reload() rebuilds the plugin list and the list of
 * unreadable files from disk, and runAt() maps a view row to run(). Links and commands are started
 * from here, while muting, expanding and opening a module are only requested through signals.
 * Problems of commands are kept by plugin id and are not touched by reload().
 */
#include "Plugins/PluginStore.h"

#include "Foundation/JsonFile.h"
#include "Foundation/Logging.h"
#include "Foundation/Paths.h"
#include "Foundation/Preferences.h"
#include "platform/ShellLauncher.h"
#include "platform/Workspace.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

const QString seededMarker = QStringLiteral(".seeded");

// "Readme.JSON" counts; a dot file such as ".json" has no extension at all.
bool hasJsonExtension(const QString& fileName)
{
    // The last dot decides, so "notes.backup.json" counts. A name without a dot gives -1 and fails
    // the same test as a leading dot at 0.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && fileName.mid(dot + 1).compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

} // namespace

const QString PluginStore::siteKey = QStringLiteral("tessermoorSiteURL");
const QString PluginStore::defaultSite = QStringLiteral("https://tessermoor.app");

PluginStore::PluginStore(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
    , m_pluginModel(new KeyedListModel<TessermoorPlugin>(&TessermoorPlugin::id, this))
{
    m_pluginModel->addRole("id", &TessermoorPlugin::id);
    m_pluginModel->addRole("name", &TessermoorPlugin::name);
    m_pluginModel->addRole("symbol", &TessermoorPlugin::symbol);
    m_pluginModel->addRole("action", &TessermoorPlugin::action);
    // What the file says ("muteAll"), as views show it.
    m_pluginModel->addRole("actionName", [](const TessermoorPlugin& plugin) { return plugin.rawValue(plugin.action); });
    m_unreadableModel = new KeyedListModel<UnreadablePlugin>(&UnreadablePlugin::fileName, this);
    m_unreadableModel->addRole("fileName", &UnreadablePlugin::fileName);
    m_unreadableModel->addRole("reason", &UnreadablePlugin::reason);
}

QString PluginStore::folderPath()
{
    return Paths::supportFolder() + QStringLiteral("/Plugins");
}

bool PluginStore::ensureFolder()
{
    const QString folder = Paths::storeFolder(QStringLiteral("Plugins"));
    // Success is judged by looking at the disk; the empty failure passed to note() marks the step
    // as working, so a later failure is logged again.
    const bool exists = QDir(folder).exists();
    note(QStringLiteral("folder"), exists ? QString() : QStringLiteral("cannot create ") + folder);
    return exists;
}

// Logs a failure once until the same step works again (reload runs often).
void PluginStore::note(const QString& step, const QString& failure)
{
    if (failure.isEmpty())
        m_failures.succeeded(step);
    else if (m_failures.isNew(step, failure))
        qCWarning(lcPlugins).noquote() << failure;
}

std::vector<TessermoorPlugin> PluginStore::samples() const
{
    // Read when the samples are built, so changing the preference later does not alter a file
    // already written.
    const QString site = m_deps.preferences->string(siteKey).value_or(defaultSite);
    using Action = TessermoorPlugin::Action;
    return {
        {QStringLiteral("Tessermoor site"), QStringLiteral("safari"), Action::Url, site, {}, {}},
        {QStringLiteral("Mute all apps"), QStringLiteral("speaker.slash"), Action::MuteAll, {}, {}, {}},
        {QStringLiteral("Open Files tray"),
         QStringLiteral("tray"),
         Action::OpenModule,
         {},
         {},
         QStringLiteral("files")},
    };
}

void PluginStore::ensureSamples()
{
    if (!ensureFolder())
        return;
    const QDir folder(folderPath());
    // The marker decides, not the sample files, so samples the user has deleted do not come back.
    if (QFile::exists(folder.filePath(seededMarker)))
        return;
    for (const TessermoorPlugin& plugin : samples()) {
        // The id doubles as file name: "Mute all apps" is written to mute-all-apps.json.
        const QString path = folder.filePath(plugin.id() + QStringLiteral(".json"));
        JsonFile::writeWhole(path, plugin.toJson(), lcPlugins);
    }
    // Written last: if seeding is interrupted before this, the next call writes the samples again.
    JsonFile::writeWhole(folder.filePath(seededMarker), {}, lcPlugins);
}

void PluginStore::reload()
{
    ensureFolder();
    // Hidden files are listed too, so ".tools.json" is read. Sorting by file name gives plugins
    // with equal names a fixed order in the stable sort below.
    const QFileInfoList entries
        = QDir(folderPath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    std::vector<TessermoorPlugin> loaded;
    QList<UnreadablePlugin> unreadable;
    for (const QFileInfo& entry : entries) {
        if (!hasJsonExtension(entry.fileName()))
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            note(entry.filePath(), QStringLiteral("cannot read the plugin file ") + entry.filePath());
            unreadable.append({entry.fileName(), file.errorString()});
            continue;
        }
        QString why;
        auto plugin = TessermoorPlugin::fromJson(file.readAll(), &why);
        // Uses the file's path as the step, like the failed open above, so a file that parses
        // again clears either failure. The detailed reason goes to the views, not to the log.
        note(entry.filePath(), plugin ? QString() : QStringLiteral("skipped %1: not a plugin").arg(entry.filePath()));
        if (plugin)
            loaded.push_back(std::move(*plugin));
        else
            unreadable.append({entry.fileName(), why});
    }
    // Handled before the early return further down, because a new broken file changes this list
    // while the plugins stay the same. Comparing first spares views a reset on each reload.
    if (unreadable != m_unreadable) {
        m_unreadable = unreadable;
        m_unreadableModel->setRows(m_unreadable);
        Q_EMIT unreadableChanged();
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Ignores case: "mixer", "Alerts" and "Notes" become Alerts, mixer, Notes. Names that compare
    // equal keep their file order.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [&collator](const auto& a, const auto& b) { return collator.compare(a.name, b.name) < 0; });
    if (loaded == m_plugins)
        return;
    m_plugins = std::move(loaded);
    // The rows are replaced before the signal, so listeners find the list and the model in step.
    m_pluginModel->setRows(QList<TessermoorPlugin>(m_plugins.cbegin(), m_plugins.cend()));
    Q_EMIT pluginsChanged();
}

void PluginStore::openFolder()
{
    ensureFolder();
    m_deps.workspace->openUrl(QUrl::fromLocalFile(folderPath()));
}

void PluginStore::run(const TessermoorPlugin& plugin)
{
    using Action = TessermoorPlugin::Action;
    // Emitted before the action and whatever comes of it, even for a shell plugin that has no
    // command.
    Q_EMIT ran(plugin.id());
    switch (plugin.action) {
    // The link and the command may hold a token: only the plugin's name is logged.
    case Action::Url: {
        // Strict mode makes a malformed address invalid instead of repairing it. An invalid or
        // missing address ends here without a log line; openUrl() is tried last, and only its
        // refusal is logged.
        const QUrl url(plugin.url.value_or(QString()), QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty() && !m_deps.workspace->openUrl(url))
            qCWarning(lcPlugins) << "plugin" << plugin.name << "- its link did not open";
        break;
    }
    case Action::Shell:
        runCommand(plugin);
        break;
    case Action::MuteAll:
        Q_EMIT muteAllRequested();
        break;
    case Action::Expand:
        Q_EMIT expandRequested();
        break;
    case Action::OpenModule:
        if (plugin.module)
            Q_EMIT openModuleRequested(*plugin.module);
        break;
    }
}

void PluginStore::runCommand(const TessermoorPlugin& plugin)
{
    if (!plugin.command || plugin.command->isEmpty())
        return;
    const QString id = plugin.id();
    // Clears the problem of the previous run first, so an old message does not stand beside a new
    // attempt.
    setRunProblem(id, {});
    // The command may end long after this call. The id is copied because `plugin` is only a
    // reference, and the guarded pointer covers a store destroyed in the meantime.
    const bool started = m_deps.shell->launch(*plugin.command, [self = QPointer(this), id](const auto& outcome) {
        if (!self || outcome.exitStatus == 0)
            return;
        // A negative status stands for a command that did not exit on its own. Status 2 with the
        // error line "no such file" gives "Exited with status 2: no such file".
        const QString status = outcome.exitStatus < 0 ? QStringLiteral("Did not finish by itself")
                                                      : QStringLiteral("Exited with status %1").arg(outcome.exitStatus);
        self->setRunProblem(id, outcome.firstErrorLine.isEmpty() ? status
                                                                 : status + QStringLiteral(": ") + outcome.firstErrorLine);
    });
    if (!started) {
        qCWarning(lcPlugins) << "plugin" << plugin.name << "- its command did not start";
        setRunProblem(id, QStringLiteral("The command did not start."));
    }
}

void PluginStore::setRunProblem(const QString& id, const QString& problem)
{
    // An id without an entry reads as an empty string, so clearing a problem that does not exist
    // emits nothing.
    if (m_runProblems.value(id).toString() == problem)
        return;
    // An empty problem removes the entry, so the map holds only plugins with something to report.
    if (problem.isEmpty())
        m_runProblems.remove(id);
    else
        m_runProblems.insert(id, problem);
    Q_EMIT runProblemsChanged();
}

void PluginStore::runAt(int index)
{
    // An index outside the list, such as a row left over from before a reload, does nothing. The
    // sign is checked before the cast to an unsigned type.
    if (index >= 0 && std::size_t(index) < m_plugins.size())
        run(m_plugins[std::size_t(index)]);
}
