/*
 * Builds the stores and services on one set of platform interfaces, joins them by signals, and
 * runs them through a start and a stop sequence. Construction hands earlier members to later ones,
 * and the signal wiring follows once all exist. Starting records each reported service in a shared
 * list, which stopping uses to decide what to report and whether there is anything to do. Requests
 * to open the island end in the chrome object, whose changes in turn switch the engine's metering.
 */
#include "app/AppServices.h"

#include "UI/IslandModule.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

// These names are also keys: start() stores them in m_running and stopped() looks them up by
// equality, so both ends must use the same constant.
const QString clipboardName = QStringLiteral("clipboard history");
const QString trayName = QStringLiteral("file tray");
const QString cloudName = QStringLiteral("cloud links");
const QString inboxName = QStringLiteral("alerts inbox");
const QString pluginsName = QStringLiteral("plugins");
const QString nowPlayingName = QStringLiteral("now playing");
const QString hubName = QStringLiteral("local hub");
const QString engineName = QStringLiteral("mixer engine");
const QString relayName = QStringLiteral("companion relay");

MixerEngine::Dependencies engineDependencies(const PlatformServices& platform, Preferences& preferences,
                                             NotchInboxStore& inbox)
{
    // The empty braces initialise every field, so one not assigned below holds its default or zero
    // instead of an indeterminate value.
    MixerEngine::Dependencies dependencies{};
    dependencies.hardware = platform.audio;
    dependencies.processes = platform.processes;
    dependencies.preferences = &preferences;
    dependencies.inbox = &inbox;
    dependencies.workspace = platform.workspace;
    dependencies.buttons = platform.pointerButtons;
    return dependencies;
}

} // namespace

// The notifications, login items, pasteboard, network interfaces and now-playing pointers are
// dereferenced here, so they must not be null.
AppServices::AppServices(const PlatformServices& platform, const QString& preferencesPath, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_preferences(preferencesPath)
    , m_chrome(m_preferences)
    , m_inbox(*platform.notifications)
    , m_login(*platform.loginItems, m_inbox)
    , m_engine(engineDependencies(platform, m_preferences, m_inbox))
    , m_clipboard(*platform.pasteboard)
    , m_fileTray({platform.pasteboard, platform.thumbnailer, &m_inbox, platform.workspace})
    , m_cloud({&m_preferences, &m_inbox, [] { return QDateTime::currentDateTimeUtc(); }})
    , m_relay(m_cloud)
    , m_hub(*platform.networkInterfaces, m_preferences)
    , m_shareActions({&m_hub, &m_cloud, &m_fileTray, platform.pasteboard})
    , m_nowPlaying(*platform.nowPlaying)
    , m_plugins({platform.workspace, platform.shell, &m_preferences})
{
    wire();
}

AppServices::~AppServices()
{
    // Whatever start() began ends before the stores go.
    stop();
}

// What the stores ask of what sits above them, carried out here.
void AppServices::wire()
{
    connect(&m_inbox, &NotchInboxStore::openAlertsRequested, this, &AppServices::openAlerts);
    connect(&m_plugins, &PluginStore::expandRequested, this, [this] { m_chrome.setExpanded(true); });
    connect(&m_plugins, &PluginStore::openModuleRequested, this, &AppServices::openModule);
    connect(&m_plugins, &PluginStore::muteAllRequested, &m_engine, &MixerEngine::muteAllApps);
    // Meters are measured only while the island shows them.
    const auto showMeters = [this] {
        // Either signal can change the answer, so both run this same check: expanded on Alerts
        // gives false, switching to Volume gives true, and collapsing gives false again.
        m_engine.setMetersShown(m_chrome.isExpanded() && m_chrome.activeModule() == IslandModules::IslandModule::Volume);
    };
    connect(&m_chrome, &IslandChrome::isExpandedChanged, this, showMeters);
    connect(&m_chrome, &IslandChrome::activeModuleChanged, this, showMeters);
}

// The engine comes last, after the hub and relay have been given it. Each service is recorded in
// m_running even when no callback was passed, because stop() returns early on an empty list.
void AppServices::start(const StartOptions& options, const Report& started)
{
    const auto report = [this, &started](const QString& name, const QString& detail) {
        m_running.push_back(name);
        if (started)
            started(name, detail);
    };

    if (options.openOnFirstRun)
        openOnFirstRun();
    // System banners only while the island is closed.
    m_inbox.setShouldBanner([chrome = QPointer(&m_chrome)] { return !chrome || !chrome->isExpanded(); });
    m_hub.attach(&m_engine);
    m_relay.setEngine(&m_engine);

    // When skipped, the clipboard never enters m_running, so stop() reports nothing for it.
    if (options.clipboard) {
        m_clipboard.start();
        report(clipboardName, m_clipboard.supportURL());
    }
    m_fileTray.ensureFolder();
    m_fileTray.load();
    report(trayName, QStringLiteral("%1 files").arg(m_fileTray.items().size()));
    m_cloud.loadOnce();
    report(cloudName, QStringLiteral("%1 links").arg(m_cloud.links().size()));
    m_inbox.start();
    report(inboxName, m_inbox.filePath());
    // Samples are put in place before the reload, so the count reported below is taken after both
    // steps.
    m_plugins.ensureSamples();
    m_plugins.reload();
    report(pluginsName, QStringLiteral("%1 plugins").arg(m_plugins.plugins().size()));
    m_nowPlaying.start();
    report(nowPlayingName,
           m_nowPlaying.available() ? QStringLiteral("media sessions on the session bus")
                                    : QStringLiteral("no session bus"));
    m_hub.start(); // does nothing when the hub already listens
    report(hubName, QStringLiteral("preferred port %1").arg(LocalHub::preferredPort));
    m_login.start();
    m_engine.start();
    report(engineName,
           QStringLiteral("output \"%1\", %2 applications").arg(m_engine.outputName()).arg(m_engine.apps().size()));
}

void AppServices::openOnFirstRun()
{
    // A key that was never written reads as false, which is what marks the first run; later calls,
    // including the one from start(), return here.
    if (m_preferences.value(didShowMixerKey).toBool())
        return;
    m_chrome.setExpanded(true);
    m_preferences.setValue(didShowMixerKey, true);
}

bool AppServices::startRelay(const Report& started)
{
    // Without a secret nothing is started or recorded, so stop() will not report the relay.
    if (m_cloud.uploadSecret().isEmpty())
        return false;
    m_relay.start();
    m_running.push_back(relayName);
    // The user info is removed from the address so that credentials in it don't reach the report.
    if (started)
        started(relayName, m_cloud.baseURL().toString(QUrl::RemoveUserInfo));
    return true;
}

void AppServices::stop(const Report& stopped)
{
    // Makes a repeated call harmless, such as the destructor's after an explicit stop.
    if (m_running.empty())
        return;
    // The engine first, so every application plays normally again even if
    // something after it hangs.
    m_engine.stop();
    this->stopped(engineName, stopped);
    // The stop calls are unconditional, even for a service that start() skipped; only the reports
    // depend on m_running.
    m_clipboard.stop();
    this->stopped(clipboardName, stopped);
    m_nowPlaying.stop();
    this->stopped(nowPlayingName, stopped);
    m_hub.stop();
    this->stopped(hubName, stopped);
    m_relay.stop();
    this->stopped(relayName, stopped);
    // Cleared only after the last report, since stopped() searches this list.
    m_running.clear();
    // The settings the services wrote while stopping reach the file now.
    m_preferences.flush();
}

void AppServices::stopped(const QString& service, const Report& report)
{
    if (report && std::find(m_running.cbegin(), m_running.cend(), service) != m_running.cend())
        report(service, QString());
}

void AppServices::openAlerts()
{
    // The module is chosen before the island expands. In the reverse order, an island last left on
    // Volume would be expanded on it for a moment and switch the meters on.
    m_chrome.setActiveModule(IslandModule::Alerts);
    m_chrome.setExpanded(true);
}

void AppServices::openModule(const QString& module)
{
    // An unknown name yields no value, and the island keeps both its module and its open or closed
    // state.
    const std::optional<IslandModule> target = IslandModules::fromRaw(module);
    if (!target)
        return;
    m_chrome.setActiveModule(*target);
    m_chrome.setExpanded(true);
}
