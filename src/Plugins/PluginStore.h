#pragma once

#include "Foundation/KeyedListModel.h"
#include "Foundation/RepeatedFailures.h"
#include "Plugins/TessermoorPlugin.h"

#include <QObject>
#include <QString>

#include <vector>

class Preferences;
class ShellLauncher;
class Workspace;

// The user's plugin files in the "Plugins" folder: three examples written
// the first time, the loaded list sorted by name, and each plugin's action.
// Unreadable files and actions that cannot run are skipped, and logged once.
// Main thread only.
class PluginStore : public QObject {
    Q_OBJECT
    // The plugins for views, one row per plugin keyed by id, in list order.
    // Roles: id, name, symbol, action (the enum) and actionName (its stored
    // value, "muteAll").
    Q_PROPERTY(KeyedListModelBase* plugins READ pluginModel CONSTANT)

public:
    struct Dependencies {
        Workspace* workspace;
        ShellLauncher* shell;
        Preferences* preferences;
    };

    explicit PluginStore(Dependencies dependencies, QObject* parent = nullptr);

    // The preference holding the example "Tessermoor site" plugin's address,
    // and the address used when it is not set.
    static const QString siteKey; // "tessermoorSiteURL"
    static const QString defaultSite; // "https://tessermoor.app"

    // <support folder>/Plugins; not created by asking.
    static QString folderPath();
    // Creates the folder with its parents; false when it cannot be made.
    Q_INVOKABLE bool ensureFolder();
    // Writes the example plugins unless the ".seeded" marker is there.
    Q_INVOKABLE void ensureSamples();
    Q_INVOKABLE void reload();
    // The "Folder" button: the folder (made again if deleted) in the file manager.
    Q_INVOKABLE void openFolder();

    const std::vector<TessermoorPlugin>& plugins() const { return m_plugins; }
    KeyedListModel<TessermoorPlugin>* pluginModel() const { return m_pluginModel; }

    void run(const TessermoorPlugin& plugin);
    // The plugin at `index` in `plugins`, for the view's rows.
    Q_INVOKABLE void runAt(int index);

Q_SIGNALS:
    void pluginsChanged();
    // Actions that reach the island and the mixer, which whoever owns the
    // store carries out: open the island; select the module with this raw
    // value ("files", …) and open the island; mute every application.
    void expandRequested();
    void openModuleRequested(const QString& module);
    void muteAllRequested();

private:
    void note(const QString& step, const QString& failure);
    std::vector<TessermoorPlugin> samples() const;

    Dependencies m_deps;
    std::vector<TessermoorPlugin> m_plugins;
    RepeatedFailures m_failures;
    KeyedListModel<TessermoorPlugin>* m_pluginModel;
};
