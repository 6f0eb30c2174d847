/*
 * Builds AppServices on a FakePlatform and checks from outside how its parts are wired together.
 * QtTest calls init() and cleanup() around each test and each data row, so every case gets its own
 * platform and services. A case starts the services, acts on one part (the chrome, the inbox, a
 * plugin) and reads the effect on another part, in the preferences or in the fakes. The order of
 * starting and stopping is read from the names handed to the report callbacks.
 */
#include "Foundation/Paths.h"
#include "app/AppServices.h"
#include "support/FakePlatform.h"
#include "support/TestMain.h"

#include <QDir>
#include <QTemporaryDir>

// The composition root on fakes: what start() starts and in which order,
// how the stores are wired to one another, and what stop() stops.
class AppServicesTests : public QObject {
    Q_OBJECT

private:
    // Collects the names that start() or stop() reports, in the order of the calls, so one
    // comparison of lists checks both which services were reported and their order.
    struct Report {
        QStringList names;
        AppServices::Report callback()
        {
            // The callback holds a pointer to this Report, so the Report has to stay in place for
            // as long as the callback may be called. The tests keep it as a local beside the call.
            return [this](const QString& name, const QString&) { names << name; };
        }
    };

    // Declared ahead of m_services so that it is also destroyed after them: the services are built
    // from this platform, and cleanup() resets the two in the same order.
    std::unique_ptr<FakePlatform> m_platform;
    QTemporaryDir m_folder;
    std::unique_ptr<AppServices> m_services;

    QString preferencesPath() const { return m_folder.filePath(QStringLiteral("prefs.conf")); }
    AppServices& services() { return *m_services; }
    void start(AppServices::StartOptions options = {})
    {
        services().start(options);
        // The hub may not be running yet when start() returns, so this polls for it instead of
        // checking once.
        QTRY_VERIFY(services().hub().isRunning());
    }

private Q_SLOTS:
    void init()
    {
        QDir(Paths::supportFolder()).removeRecursively();
        // m_folder lives as long as the test object, so the preferences file would carry over from
        // one case to the next. A first-run flag left in it would turn a first run into a later
        // one.
        QFile::remove(preferencesPath());
        m_platform = std::make_unique<FakePlatform>();
        m_platform->processes.addApplication(4242, QStringLiteral("/opt/player.app"), QStringLiteral("player"),
                                             QStringLiteral("Player"));
        // Stream 80 belongs to process 4242 added above. This pair is the one application that the
        // tests expect in the engine, and 80 is the index they look for among the metered streams.
        m_platform->audio.addStream(80, 4242, true, QStringLiteral("player"));
        m_services = std::make_unique<AppServices>(m_platform->services(), preferencesPath());
    }

    void cleanup()
    {
        m_services.reset();
        m_platform.reset();
    }

    void startRunsEveryStoreAndTheEngineLast()
    {
        Report started;
        services().start({}, started.callback());
        QCOMPARE(started.names,
                 (QStringList{"clipboard history", "file tray", "cloud links", "alerts inbox", "plugins", "now playing",
                              "local hub", "mixer engine"}));
        QVERIFY(services().clipboard().timer());
        QVERIFY(QDir(services().fileTray().supportURL()).exists());
        QVERIFY(services().cloud().didLoad);
        QCOMPARE(services().plugins().plugins().size(), std::size_t(3)); // the examples
        QVERIFY(services().nowPlaying().available());
        QTRY_VERIFY(services().hub().isRunning());
        // The name "Player" exists only in the fake platform's application and stream, so finding
        // it in the hub's status shows that the data came through the engine.
        QTRY_VERIFY(services().hub().server().statusJSON().contains("Player")); // the hub has the engine
        QCOMPARE(services().engine().apps().size(), std::size_t(1));
        QVERIFY(!services().relay().isLive()); // only a view or headless starts it
    }

    // The playing streams are metered only while the island is open on the volume module.
    void metersRunOnlyWhileTheVolumeModuleShows()
    {
        start({.openOnFirstRun = false});
        services().engine().refreshApps();
        // The engine knows the stream by now but the island is closed, so nothing is metered yet.
        QVERIFY(m_platform->audio.meteredStreams().empty());
        // No module was chosen before this, so the next line also shows that the island opens on
        // the volume module. From here each step changes one condition, open or module, and the
        // set of metered streams has to follow at once, without waiting.
        services().chrome().setExpanded(true);
        QCOMPARE(m_platform->audio.meteredStreams(), std::set<StreamIndex>{80});
        services().chrome().setActiveModule(IslandModules::IslandModule::Clipboard);
        QVERIFY(m_platform->audio.meteredStreams().empty());
        services().chrome().setActiveModule(IslandModules::IslandModule::Volume);
        QCOMPARE(m_platform->audio.meteredStreams(), std::set<StreamIndex>{80});
        services().chrome().setExpanded(false);
        QVERIFY(m_platform->audio.meteredStreams().empty());
    }

    void withoutClipboardItIsNeitherPolledNorReported()
    {
        Report started;
        // Both callbacks are checked for the name: a store that was left out at the start must not
        // turn up in the report of stop() either.
        services().start({.clipboard = false, .openOnFirstRun = false}, started.callback());
        QVERIFY(!started.names.contains(QStringLiteral("clipboard history")));
        QVERIFY(!services().clipboard().timer());
        Report stopped;
        services().stop(stopped.callback());
        QVERIFY(!stopped.names.contains(QStringLiteral("clipboard history")));
    }

    void firstRunOpensTheIslandOnce_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("openOnFirstRun");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::newRow("first run") << QVariant() << true << true << QVariant(true);
        QTest::newRow("later run") << QVariant(true) << true << false << QVariant(true);
        // With openOnFirstRun off the flag stays unset, so a run without the island does not use
        // up the first run: the next start with the option on still matches the "first run" row.
        QTest::newRow("headless") << QVariant() << false << false << QVariant();
    }

    void firstRunOpensTheIslandOnce()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, openOnFirstRun);
        QFETCH(bool, expanded);
        QFETCH(QVariant, storedAfter);
        // An invalid QVariant stands for a key that was never written, so the row's value is
        // stored only when there is one. It has to be there before start(), which decides whether
        // to open.
        if (stored.isValid())
            services().preferences().setValue(AppServices::didShowMixerKey, stored);
        start({.clipboard = true, .openOnFirstRun = openOnFirstRun});
        QCOMPARE(services().chrome().isExpanded(), expanded);
        // Whether the key exists is compared apart from its value, because toBool() of a missing
        // value is false and would look the same as a stored false.
        QCOMPARE(services().preferences().value(AppServices::didShowMixerKey).isValid(), storedAfter.isValid());
        if (storedAfter.isValid())
            QCOMPARE(services().preferences().value(AppServices::didShowMixerKey).toBool(), storedAfter.toBool());
    }

    // The panel opens the island before its window shows and starts the
    // services later: an island closed in between stays closed.
    void firstRunOpeningAheadOfStartIsNotRepeated()
    {
        services().openOnFirstRun();
        QVERIFY(services().chrome().isExpanded());
        QVERIFY(services().preferences().value(AppServices::didShowMixerKey).toBool());
        services().chrome().setExpanded(false);
        // The option is on again here, but the flag written by the first call makes start() leave
        // the island as it is.
        start({.clipboard = false, .openOnFirstRun = true});
        QVERIFY(!services().chrome().isExpanded());
    }

    void bannersOnlyWhileTheIslandIsClosed()
    {
        start({.clipboard = false, .openOnFirstRun = false});
        services().chrome().setExpanded(true);
        services().inbox().post(NotchAlert::Kind::System, QStringLiteral("Open"), QStringLiteral("a"), true);
        QCOMPARE(m_platform->notifications.banners.size(), 0);
        services().chrome().setExpanded(false);
        services().inbox().post(NotchAlert::Kind::System, QStringLiteral("Closed"), QStringLiteral("b"), true);
        // A count of one also shows that the alert posted while the island was open was not held
        // back and sent as a banner once it closed.
        QCOMPARE(m_platform->notifications.banners.size(), 1);
        QCOMPARE(m_platform->notifications.banners.first().title, QStringLiteral("Closed"));
    }

    void bannerClickOpensTheIslandOnTheAlerts()
    {
        start({.clipboard = false, .openOnFirstRun = false});
        // Moves away from the alerts first, so that the change made by the click can be seen.
        services().chrome().setActiveModule(IslandModule::Media);
        QVERIFY(m_platform->notifications.didReceive);
        // Calls the handler that the services installed on the fake, as a click on a banner would.
        // The identifier is arbitrary: the island has to open on the alerts for it all the same.
        m_platform->notifications.didReceive(QStringLiteral("any banner"));
        QCOMPARE(services().chrome().activeModule(), IslandModule::Alerts);
        QCOMPARE(services().preferences().string(IslandChrome::moduleKey), std::optional(QStringLiteral("alerts")));
        QVERIFY(services().chrome().isExpanded());
    }

    void pluginActionsReachTheIslandAndTheMixer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("module");
        QTest::addColumn<bool>("muted");
        QTest::newRow("expand") << QByteArray(R"({"name":"P","symbol":"s","action":"expand"})") << true << "volume"
                                << false;
        QTest::newRow("openModule") << QByteArray(R"({"name":"P","symbol":"s","action":"openModule","module":"files"})")
                                    << true << "files" << false;
        // Module names are matched with their case: "Files" still parses as a plugin, but running
        // it neither opens the island nor leaves the volume module, whereas "files" in the row
        // above does both.
        QTest::newRow("openModule wrong case")
            << QByteArray(R"({"name":"P","symbol":"s","action":"openModule","module":"Files"})") << false << "volume"
            << false;
        QTest::newRow("muteAll") << QByteArray(R"({"name":"P","symbol":"s","action":"muteAll"})") << false << "volume"
                                 << true;
    }

    void pluginActionsReachTheIslandAndTheMixer()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expanded);
        QFETCH(QString, module);
        QFETCH(bool, muted);
        start({.clipboard = false, .openOnFirstRun = false});
        // Makes sure that there is an application to mute before the plugin runs, since front() is
        // read at the end.
        QCOMPARE(services().engine().apps().size(), std::size_t(1));
        const auto plugin = TessermoorPlugin::fromJson(json);
        QVERIFY(plugin);
        // Runs the action directly through the plugin store, so only the path from the store to
        // the chrome and the engine is under test. Each row checks all three results, which also
        // catches an action with a side effect, such as a mute that opens the island.
        services().plugins().run(*plugin);
        QCOMPARE(services().chrome().isExpanded(), expanded);
        QCOMPARE(IslandModules::rawValue(services().chrome().activeModule()), module);
        QCOMPARE(services().engine().apps().front().isMuted, muted);
    }

    void stopEndsWhatStarted()
    {
        start();
        Report stopped;
        services().stop(stopped.callback());
        // Four of the eight names reported at the start come back here. The mixer engine was
        // started last and is stopped first.
        QCOMPARE(stopped.names, (QStringList{"mixer engine", "clipboard history", "now playing", "local hub"}));
        QVERIFY(!services().clipboard().timer());
        QVERIFY(!services().hub().isRunning());
        // A second stop() finds nothing running, so it reports no names and may be called again
        // without harm.
        Report again;
        services().stop(again.callback());
        QVERIFY(again.names.isEmpty());
    }
};

TESSERMOOR_TEST_MAIN(AppServicesTests)
#include "AppServicesTests.moc"
