#pragma once

#include "Audio/MixerEngine.h"
#include "Clipboard/ClipboardStore.h"
#include "Foundation/Preferences.h"
#include "Login/LoginItemStore.h"
#include "Share/CloudShare.h"
#include "Companion/CompanionRelay.h"
#include "Hub/LocalHub.h"
#include "Share/ShareActions.h"
#include "Media/NowPlayingStore.h"
#include "Alerts/NotchInboxStore.h"
#include "Plugins/PluginStore.h"
#include "Tray/FileTrayStore.h"
#include "UI/IslandChrome.h"
#include "platform/PlatformServices.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// The composition root: every store and service of the program, made once
// on the platform services it is given, wired to one another, started and
// stopped in a fixed order, and destroyed with this object (before the
// application object goes). The panel and `--headless` both run on it.
// Main thread only.
class AppServices : public QObject {
    Q_OBJECT

public:
    struct StartOptions {
        // Polls the desktop clipboard; needs the GUI application.
        bool clipboard = true;
        // Opens the island the very first time the program starts.
        bool openOnFirstRun = true;
    };
    // Told each service's name (and a detail line) as it starts or stops.
    using Report = std::function<void(const QString& service, const QString& detail)>;

    static inline const QString didShowMixerKey = QStringLiteral("didShowMixer");

    // `platform` must outlive this object. The preferences are read from and
    // written to `preferencesPath`.
    explicit AppServices(const PlatformServices& platform,
                         const QString& preferencesPath = Preferences::defaultFilePath(), QObject* parent = nullptr);
    ~AppServices() override;

    // Opens the island on the first run, gives the inbox its banner rule,
    // hands the engine to the hub and the relay, then starts the clipboard,
    // the file tray, the cloud links, the inbox, the plugins, Now Playing,
    // the local hub and, last, the engine.
    void start(const StartOptions& options, const Report& started = {});
    // The first-run part of start() alone: opens the island the very first
    // time the program starts, and remembers that it did. The panel does
    // this before its window shows and starts the services once it shows.
    void openOnFirstRun();
    // After start(): starts the companion relay when the build or setup has
    // an upload secret; false when it has none.
    bool startRelay(const Report& started = {});
    // Stops the engine (every stream is back at 100 % when it returns), the clipboard
    // and Now Playing polls, the hub and the relay. The stores' data stay.
    void stop(const Report& stopped = {});

    const PlatformServices& platform() const { return m_platform; }
    Preferences& preferences() { return m_preferences; }
    IslandChrome& chrome() { return m_chrome; }
    NotchInboxStore& inbox() { return m_inbox; }
    LoginItemStore& login() { return m_login; }
    MixerEngine& engine() { return m_engine; }
    ClipboardStore& clipboard() { return m_clipboard; }
    FileTrayStore& fileTray() { return m_fileTray; }
    CloudShare& cloud() { return m_cloud; }
    CompanionRelay& relay() { return m_relay; }
    LocalHub& hub() { return m_hub; }
    ShareActions& shareActions() { return m_shareActions; }
    NowPlayingStore& nowPlaying() { return m_nowPlaying; }
    PluginStore& plugins() { return m_plugins; }

    // The island opens on the alerts module (a banner was clicked).
    void openAlerts();
    // The island opens on the module with this raw value; nothing happens
    // for a value that names no module.
    void openModule(const QString& module);

private:
    void wire();
    void stopped(const QString& service, const Report& report);

    PlatformServices m_platform;
    // Members are made in this order and go in the reverse one: every store
    // outlives the stores built on it.
    Preferences m_preferences;
    IslandChrome m_chrome;
    NotchInboxStore m_inbox;
    LoginItemStore m_login;
    MixerEngine m_engine;
    ClipboardStore m_clipboard;
    FileTrayStore m_fileTray;
    CloudShare m_cloud;
    CompanionRelay m_relay;
    LocalHub m_hub;
    ShareActions m_shareActions;
    NowPlayingStore m_nowPlaying;
    PluginStore m_plugins;
    // What start() and startRelay() started, for stop() to report.
    std::vector<QString> m_running;
};
