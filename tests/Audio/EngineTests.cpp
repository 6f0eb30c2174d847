#include "Audio/LevelStore.h"
#include "Foundation/ImageSources.h"
#include "Foundation/Logging.h"
#include "platform/PlatformAdvice.h"
#include "support/FakeEngineServices.h"
#include "support/LogCapture.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>
#include <future>
#include <thread>

using namespace AudioCodes;

namespace {

constexpr AudioObjectID speakers = 100;
constexpr AudioObjectID usb = 200;

// One engine on fake services. The audio-control queue is a real serial
// queue the test can hold shut, and the clock is the test's.
struct Rig : FakeEngineServices {
    qint64 clock = 1'000'000;
    std::unique_ptr<MixerEngine> engine;

    Rig()
    {
        hardware.addOutputDevice(speakers, QStringLiteral("speakers"), QStringLiteral("Speakers"), 0.8f);
        hardware.setDefaultOutputDevice(speakers);
        engine = std::make_unique<MixerEngine>(dependencies([this] { return clock; }));
    }

    void addApp(AudioObjectID object, pid_t pid, const QString& id, const QString& name, bool playing = true)
    {
        processes.addApplication(pid, QStringLiteral("/opt/") + id + QStringLiteral(".app"), id, name);
        hardware.addProcess(object, pid, playing, id);
    }
    void setPlaying(AudioObjectID object, bool playing)
    {
        hardware.setUInt32(object, {processIsRunningOutput}, playing ? 1 : 0);
    }

    // "app.one" (named "One") stored at `volume`, the engine started and its tap made.
    QString startTapped(float volume)
    {
        const QString id = QStringLiteral("app.one");
        addApp(10, 500, id, QStringLiteral("One"));
        LevelStore(preferences).set(id, volume, false);
        engine->start();
        settle();
        return id;
    }

    // Lets queued tap work finish and its results reach the engine.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            queue.sync([] {});
            QCoreApplication::processEvents();
        }
    }

    // Holds the audio-control queue until the returned promise is fulfilled.
    std::promise<void> holdQueue()
    {
        std::promise<void> gate;
        queue.async([opened = gate.get_future().share()] { opened.wait(); });
        return gate;
    }

    const TapSession* session(const QString& id) const
    {
        const auto found = engine->sessions().find(id);
        return found == engine->sessions().end() ? nullptr : &found->second;
    }
    float targetGain(const QString& id) const { return session(id)->tap->state().targetGain.load(); }
    void setPeak(const QString& id, float peak) { session(id)->tap->state().blockPeak.store(peak); }

    const AudioApp* app(const QString& id) const
    {
        for (const AudioApp& app : engine->apps())
            if (app.id == id)
                return &app;
        return nullptr;
    }
    QStringList listedIDs() const
    {
        QStringList ids;
        for (const AudioApp& app : engine->apps())
            ids << app.id;
        return ids;
    }
};

} // namespace

class EngineTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listing_data();
    void listing();
    void sortsPlayingFirstThenByNameIgnoringCase();
    void hysteresisBetweenTapAndFullVolume();
    void applyVolumeUnmutesOnlyAudibleLevels_data();
    void applyVolumeUnmutesOnlyAudibleLevels();
    void operationsOnUnlistedAppsDoNothing();
    void tapArrivingAfterReturnToFullIsStopped();
    void quickChangesWhilePendingMakeOneTapAtLatestVolume();
    void changedOutputDeviceRebuildsEveryTap_data();
    void changedOutputDeviceRebuildsEveryTap();
    void failedTapWarnsOnceAndSuccessClears();
    void tapMadeTheDefaultKeepsThePreviousOutput();
    void tapWhoseServerWentAwayIsWarnedAndRebuilt();
    void appLeavingJustBeforeItsServer_data();
    void appLeavingJustBeforeItsServer();
    void silenceRebuild_data();
    void silenceRebuild();
    void silenceRebuildsStopAfterThree();
    void metersDecayWithoutTaps();
    void appModelFollowsTheListRowByRow();
    void storedLevels_data();
    void storedLevels();
    void storedDoubleVolumeReadsBackFromFile();
    void levelsPersistAndSeedNewApps();
    void systemVolumeFollowsListener();
    void setSystemVolumeNeedsDragAndPrimaryButton_data();
    void setSystemVolumeNeedsDragAndPrimaryButton();
    void draggedAppVolumeNeedsDragAndPrimaryButton_data();
    void draggedAppVolumeNeedsDragAndPrimaryButton();
    void applySystemVolumeUnmutesAndWrites();
    void toggleSystemMuteWritesDevice();
    void systemOutputWritesNeverWaitForTheServer();
    void launchAtLogin_data();
    void launchAtLogin();
    void openPrivacySettingsFallsBackToSoundSettings();
    void symbolName_data();
    void symbolName();
    void stopRemovesEveryTapIncludingOneBeingCreated();
    void staleTapsGoOnTheAudioQueueBeforeAnyNewTap();
};

void EngineTests::listing_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("playedBefore");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<bool>("listed");

    QTest::newRow("full, quiet 7.9 s") << 1.0f << false << true << 7900 << true;
    QTest::newRow("full, quiet 8 s") << 1.0f << false << true << 8000 << false;
    QTest::newRow("full, never played") << 1.0f << false << false << 0 << false;
    QTest::newRow("half, quiet 60 s") << 0.5f << false << true << 60000 << true;
    QTest::newRow("half, never played") << 0.5f << false << false << 0 << true;
    QTest::newRow("0.99, never played") << 0.99f << false << false << 0 << true;
    QTest::newRow("muted full, quiet 60 s") << 1.0f << true << true << 60000 << true;
}

void EngineTests::listing()
{
    QFETCH(float, volume);
    QFETCH(bool, muted);
    QFETCH(bool, playedBefore);
    QFETCH(int, quietMs);
    QFETCH(bool, listed);

    Rig rig;
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), volume, muted);
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"), playedBefore);
    rig.engine->refreshApps();
    rig.setPlaying(10, false);
    rig.clock += quietMs;
    rig.engine->refreshApps();
    QCOMPARE(rig.listedIDs().contains(QStringLiteral("app.one")), listed);
}

void EngineTests::sortsPlayingFirstThenByNameIgnoringCase()
{
    Rig rig;
    LevelStore levels(rig.preferences);
    for (const char* id : {"a", "b", "c", "d"})
        levels.set(QString::fromLatin1(id), 0.5f, false); // listed while quiet
    rig.addApp(10, 500, QStringLiteral("a"), QStringLiteral("gamma"), false);
    rig.addApp(11, 501, QStringLiteral("b"), QStringLiteral("Beta"), false);
    rig.addApp(12, 502, QStringLiteral("c"), QStringLiteral("alpha"), false);
    rig.addApp(13, 503, QStringLiteral("d"), QStringLiteral("Zulu"), true);
    rig.engine->refreshApps();
    QCOMPARE(rig.listedIDs(), QStringList({"d", "c", "b", "a"}));

    QSignalSpy changed(rig.engine.get(), &MixerEngine::appsChanged);
    rig.engine->refreshApps();
    QCOMPARE(changed.count(), 0); // nothing new, nothing published
}

void EngineTests::hysteresisBetweenTapAndFullVolume()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();

    rig.engine->applyVolume(0.99f, id);
    rig.settle();
    QCOMPARE(rig.hardware.counts().tapsCreated, 0);

    rig.engine->applyVolume(0.97f, id);
    rig.settle();
    QCOMPARE(rig.hardware.counts().tapsCreated, 1);
    QVERIFY(rig.session(id));
    QCOMPARE(rig.session(id)->processIDs, std::vector<AudioObjectID>{10});
    QCOMPARE(rig.session(id)->deviceUID, QStringLiteral("speakers"));

    rig.engine->applyVolume(0.99f, id);
    rig.settle();
    QVERIFY(rig.session(id));
    QCOMPARE(rig.targetGain(id), 0.99f);
    QCOMPARE(rig.hardware.counts().tapsCreated, 1);
    QCOMPARE(rig.hardware.counts().tapsDestroyed, 0);

    rig.engine->applyVolume(1.0f, id);
    rig.settle();
    QVERIFY(rig.engine->sessions().empty());
    QCOMPARE(rig.hardware.counts().tapsDestroyed, 1);
    QCOMPARE(rig.hardware.liveIOProcs(), 0);
}

void EngineTests::applyVolumeUnmutesOnlyAudibleLevels_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<float>("gain");

    QTest::newRow("0.0005 stays muted") << 0.0005f << true << 0.0f;
    QTest::newRow("0.2 unmutes") << 0.2f << false << 0.2f;
    QTest::newRow("above 1 is clamped") << 1.7f << false << -1.0f;
}

void EngineTests::applyVolumeUnmutesOnlyAudibleLevels()
{
    QFETCH(float, volume);
    QFETCH(bool, muted);
    QFETCH(float, gain);

    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.engine->toggleMute(id);
    rig.settle();
    QCOMPARE(rig.targetGain(id), 0.0f);

    rig.engine->applyVolume(volume, id);
    rig.settle();
    QCOMPARE(rig.app(id)->isMuted, muted);
    QCOMPARE(rig.app(id)->volume, std::clamp(volume, 0.0f, 1.0f));
    QCOMPARE(LevelStore(rig.preferences).level(id), (LevelStore::Level{rig.app(id)->volume, muted}));
    if (gain < 0)
        QVERIFY(!rig.session(id)); // full volume again: no tap
    else
        QCOMPARE(rig.targetGain(id), gain);
}

void EngineTests::operationsOnUnlistedAppsDoNothing()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.engine->refreshApps();
    QSignalSpy changed(rig.engine.get(), &MixerEngine::appsChanged);
    rig.engine->applyVolume(0.3f, QStringLiteral("app.other"));
    rig.engine->toggleMute(QStringLiteral("app.other"));
    rig.engine->reset(QStringLiteral("app.other"));
    rig.settle();
    QCOMPARE(changed.count(), 0);
    QVERIFY(!rig.preferences.dictionary(QStringLiteral("appLevels")).has_value());
    QCOMPARE(rig.hardware.counts().tapsCreated, 0);
}

void EngineTests::tapArrivingAfterReturnToFullIsStopped()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();

    std::promise<void> gate = rig.holdQueue();
    rig.engine->applyVolume(0.5f, id);
    rig.engine->applyVolume(1.0f, id);
    gate.set_value();
    rig.settle();

    QCOMPARE(rig.hardware.counts().tapsCreated, 1);
    QCOMPARE(rig.hardware.counts().tapsDestroyed, 1);
    QVERIFY(rig.engine->sessions().empty());
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.hardware.counts().tapsCreated, 1); // nothing pending is left behind
}

void EngineTests::quickChangesWhilePendingMakeOneTapAtLatestVolume()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();

    std::promise<void> gate = rig.holdQueue();
    rig.engine->applyVolume(0.5f, id);
    rig.engine->applyVolume(0.3f, id);
    rig.engine->refreshApps();
    gate.set_value();
    rig.settle();

    QCOMPARE(rig.hardware.counts().tapsCreated, 1);
    QVERIFY(rig.session(id));
    QCOMPARE(rig.targetGain(id), 0.3f);
}

void EngineTests::changedOutputDeviceRebuildsEveryTap_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("default-device listener") << true;
    QTest::newRow("listeners refused: the next refresh") << false;
}

void EngineTests::changedOutputDeviceRebuildsEveryTap()
{
    QFETCH(bool, listening);
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.addApp(11, 501, QStringLiteral("app.two"), QStringLiteral("Two"));
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), 0.5f, false);
    LevelStore(rig.preferences).set(QStringLiteral("app.two"), 0.4f, false);
    if (!listening)
        rig.hardware.listenerStatus = -1;
    rig.engine->start();
    rig.settle();
    QCOMPARE(rig.engine->sessions().size(), size_t(2));
    QCOMPARE(rig.hardware.listenerCount(), listening ? 2 : 0);

    rig.hardware.addOutputDevice(usb, QStringLiteral("usb-headset"), QStringLiteral("USB Headset"), 0.6f);
    rig.hardware.setDefaultOutputDevice(usb);
    if (listening)
        rig.hardware.fireListeners(systemObject, {defaultOutputDevice});
    else
        rig.engine->refreshApps();
    rig.settle();

    QCOMPARE(rig.engine->outputName(), QStringLiteral("USB Headset"));
    QCOMPARE(rig.hardware.counts().tapsCreated, 4);
    QCOMPARE(rig.hardware.counts().tapsDestroyed, 2);
    for (const auto& [id, session] : rig.engine->sessions())
        QCOMPARE(session.deviceUID, QStringLiteral("usb-headset"));
    QCOMPARE(rig.targetGain(QStringLiteral("app.two")), 0.4f);

    // The volume listener moved to the new device.
    rig.hardware.setFloat(speakers, {virtualMainVolume, scopeOutput, 0}, 0.1f);
    rig.hardware.fireListeners(speakers, {virtualMainVolume, scopeOutput, 0});
    rig.hardware.setFloat(usb, {virtualMainVolume, scopeOutput, 0}, 0.2f);
    rig.hardware.fireListeners(usb, {virtualMainVolume, scopeOutput, 0});
    QCoreApplication::processEvents();
    QCOMPARE(rig.hardware.listenerCount(), listening ? 2 : 0);
    QCOMPARE(rig.engine->systemVolume(), listening ? 0.2f : 0.8f);
    rig.engine->stop();
    QCOMPARE(rig.hardware.listenerCount(), 0);
}

void EngineTests::failedTapWarnsOnceAndSuccessClears()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    const qsizetype alertsBefore = rig.inbox.items().size();
    LogCapture log(lcAudio());

    rig.hardware.createTapStatus = -50;
    rig.engine->applyVolume(0.5f, id);
    rig.settle();
    const QString expected = AudioTapError::status(QStringLiteral("Create process tap"), -50).description()
        + QLatin1Char(' ') + PlatformAdvice::audioCapture();
    QCOMPARE(rig.engine->captureWarning(), std::optional<QString>(expected));
    QCOMPARE(rig.inbox.items().size(), alertsBefore + 1);
    QCOMPARE(rig.inbox.items().first().kind, NotchAlert::Kind::Audio);
    QVERIFY(rig.engine->sessions().empty());

    rig.engine->refreshApps(); // tries again, fails the same way
    rig.settle();
    QCOMPARE(rig.hardware.tapDescriptions().size(), size_t(2));
    QCOMPARE(rig.inbox.items().size(), alertsBefore + 1);
    QCOMPARE(log.warnings().size(), 1);
    QVERIFY(log.warnings().first().contains(id));

    rig.hardware.createTapStatus = 0;
    rig.engine->refreshApps();
    rig.settle();
    QVERIFY(rig.session(id));
    QVERIFY(!rig.engine->captureWarning());
    QVERIFY(!rig.inbox.lastCaptureWarning());
}

// PipeWire makes a new null sink the default when its own fallback sink was
// the only one; our tap must never become the output the engine plays to.
void EngineTests::tapMadeTheDefaultKeepsThePreviousOutput()
{
    Rig rig;
    const QString id = rig.startTapped(0.5f);
    QVERIFY(rig.session(id));
    const QString tapUID = rig.session(id)->tap->tapUID();
    QVERIFY(!tapUID.isEmpty());

    rig.hardware.addOutputDevice(usb, tapUID, QStringLiteral("Tessermoor One"), 0.3f);
    rig.hardware.setDefaultOutputDevice(usb);
    rig.hardware.fireListeners(systemObject, {defaultOutputDevice});
    rig.engine->refreshApps();
    rig.settle();

    QCOMPARE(rig.engine->outputName(), QStringLiteral("Speakers"));
    QCOMPARE(rig.engine->systemVolume(), 0.8f);
    QCOMPARE(rig.hardware.counts().tapsCreated, 1);
    QCOMPARE(rig.session(id)->deviceUID, QStringLiteral("speakers"));
    QCOMPARE(rig.hardware.aggregateDescriptions().back().value(QStringLiteral("master")).toString(),
             QStringLiteral("speakers"));
    rig.engine->stop();
}

void EngineTests::tapWhoseServerWentAwayIsWarnedAndRebuilt()
{
    Rig rig;
    const QString id = rig.startTapped(0.4f);
    QVERIFY(rig.session(id));
    const qsizetype alertsBefore = rig.inbox.items().size();

    rig.hardware.loseAggregates();
    auto gate = rig.holdQueue();
    rig.engine->refreshApps();
    QVERIFY(!rig.session(id));
    const QString expected
        = QStringLiteral("The sound server went away while One was adjusted. ") + PlatformAdvice::audioCapture();
    QCOMPARE(rig.engine->captureWarning(), std::optional<QString>(expected));
    QCOMPARE(rig.inbox.items().size(), alertsBefore + 1);

    gate.set_value();
    rig.settle();
    QVERIFY(rig.session(id));
    QCOMPARE(rig.hardware.counts().tapsCreated, 2);
    QCOMPARE(rig.hardware.counts().tapsDestroyed, 1);
    QCOMPARE(rig.targetGain(id), 0.4f);
    QVERIFY(!rig.engine->captureWarning());
    rig.engine->stop();
}

// A player can end with its server and leave the list just before the
// server is seen to go: the server's going is still told.
void EngineTests::appLeavingJustBeforeItsServer_data()
{
    QTest::addColumn<bool>("appLeaves");
    QTest::addColumn<int>("serverGoesAfterMs");
    QTest::addColumn<bool>("warned");

    QTest::newRow("app leaves, server goes 0.5 s later") << true << 500 << true;
    QTest::newRow("app leaves, server goes 2.5 s later") << true << 2500 << false;
    QTest::newRow("app back at full, server goes at once") << false << 0 << false;
}

void EngineTests::appLeavingJustBeforeItsServer()
{
    QFETCH(bool, appLeaves);
    QFETCH(int, serverGoesAfterMs);
    QFETCH(bool, warned);
    Rig rig;
    const QString id = rig.startTapped(0.4f);
    QVERIFY(rig.session(id));

    if (appLeaves)
        rig.hardware.clearProcesses();
    else
        rig.engine->applyVolume(1.0f, id);
    rig.engine->refreshApps();
    rig.settle();
    QVERIFY(!rig.session(id));
    QVERIFY(!rig.engine->captureWarning());

    rig.clock += serverGoesAfterMs;
    rig.hardware.setDefaultOutputDevice(0);
    rig.engine->refreshApps();
    const std::optional<QString> expected = warned
        ? std::optional<QString>(QStringLiteral("The sound server went away while One was adjusted. ")
                                 + PlatformAdvice::audioCapture())
        : std::nullopt;
    QCOMPARE(rig.engine->captureWarning().value_or(QStringLiteral("none")), expected.value_or(QStringLiteral("none")));
    rig.engine->stop();
}

void EngineTests::silenceRebuild_data()
{
    QTest::addColumn<bool>("heard");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("silentMs");
    QTest::addColumn<bool>("rebuilt");

    QTest::newRow("heard, playing, silent 8.001 s") << true << true << 8001 << true;
    QTest::newRow("heard, playing, silent 8 s") << true << true << 8000 << false;
    QTest::newRow("never heard") << false << true << 20000 << false;
    QTest::newRow("app stopped playing") << true << false << 20000 << false;
}

void EngineTests::silenceRebuild()
{
    QFETCH(bool, heard);
    QFETCH(bool, playing);
    QFETCH(int, silentMs);
    QFETCH(bool, rebuilt);

    Rig rig;
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.settle();
    rig.setPeak(id, heard ? 0.3f : 0.0f);
    rig.engine->refreshApps();
    rig.setPeak(id, 0.0f);
    rig.setPlaying(10, playing);
    rig.engine->refreshApps(); // silence starts here
    rig.clock += silentMs;
    rig.engine->refreshApps();
    rig.settle();

    QCOMPARE(rig.hardware.counts().tapsCreated, rebuilt ? 2 : 1);
    QVERIFY(rig.session(id));
    QCOMPARE(rig.session(id)->heardAudio, heard && !rebuilt);
    QCOMPARE(rig.session(id)->rebuilds, rebuilt ? 1 : 0);
}

void EngineTests::silenceRebuildsStopAfterThree()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.settle();
    for (int attempt = 0; attempt < 5; ++attempt) {
        rig.setPeak(id, 0.3f);
        rig.engine->refreshApps();
        rig.setPeak(id, 0.0f);
        rig.engine->refreshApps();
        rig.clock += 9000;
        rig.engine->refreshApps();
        rig.settle();
    }
    QCOMPARE(rig.hardware.counts().tapsCreated, 4);
    QCOMPARE(rig.session(id)->rebuilds, 3);

    rig.engine->applyVolume(1.0f, id); // the count belongs to this run of taps
    rig.engine->applyVolume(0.5f, id);
    rig.settle();
    QCOMPARE(rig.session(id)->rebuilds, 0);
}

void EngineTests::metersDecayWithoutTaps()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.settle();
    rig.setPeak(id, 0.5f);
    rig.engine->pullMeters();
    QCOMPARE(rig.engine->meters().value(id), 0.5f);

    rig.engine->reset(id);
    rig.settle();
    float expected = 0.5f;
    for (int tick = 0; tick < 3; ++tick) {
        rig.engine->pullMeters();
        expected *= 0.72f;
        QCOMPARE(rig.engine->meters().value(id), expected);
    }
    for (int tick = 0; tick < 1000 && rig.engine->meters().value(id) > 0.0f; ++tick)
        rig.engine->pullMeters();
    QCOMPARE(rig.engine->meters().value(id), 0.0f);
    QSignalSpy changed(rig.engine.get(), &MixerEngine::metersChanged);
    rig.engine->pullMeters();
    QCOMPARE(changed.count(), 0);
}

void EngineTests::appModelFollowsTheListRowByRow()
{
    Rig rig;
    LevelStore levels(rig.preferences);
    for (const char* id : {"a", "b", "c"})
        levels.set(QString::fromLatin1(id), 0.5f, false);
    rig.addApp(10, 500, QStringLiteral("a"), QStringLiteral("Alpha"));
    rig.addApp(11, 501, QStringLiteral("b"), QStringLiteral("Beta"));
    rig.addApp(12, 502, QStringLiteral("c"), QStringLiteral("Gamma"));
    rig.engine->refreshApps();
    rig.settle();
    ModelRecorder recorder(rig.engine->appModel());
    QCOMPARE(recorder.column("id"), (QVariantList{"a", "b", "c"}));
    QCOMPARE(recorder.column("iconSource").at(1).toUrl(),
             ImageSources::url(ImageSources::appIcon, QStringLiteral("/opt/b.app")));

    rig.engine->applyVolume(0.3f, QStringLiteral("b"));
    rig.engine->toggleMute(QStringLiteral("c"));
    rig.setPlaying(10, false);
    rig.engine->refreshApps();
    QCOMPARE(recorder.take(),
             (QStringList{"change 1..1 volume", "change 2..2 isMuted", "move 0 before 3", "change 2..2 isPlaying"}));
    QCOMPARE(recorder.column("id"), (QVariantList{"b", "c", "a"}));
    QCOMPARE(recorder.column("volume").first().toFloat(), 0.3f);

    // A meter tick touches only the meter, and only where it moved.
    rig.setPeak(QStringLiteral("b"), 0.5f);
    rig.engine->pullMeters();
    rig.engine->pullMeters();
    QCOMPARE(recorder.take(), QStringList{"change 0..0 meter"});
    QCOMPARE(recorder.column("meter"), (QVariantList{0.5f, 0.0f, 0.0f}));

    rig.engine->reset(QStringLiteral("a"));
    rig.clock += 9000;
    rig.engine->refreshApps();
    QCOMPARE(recorder.take(), (QStringList{"change 2..2 volume", "remove 2..2"}));
    QVERIFY(!rig.engine->meters().contains(QStringLiteral("a")));
}

void EngineTests::storedLevels_data()
{
    QTest::addColumn<QVariant>("stored"); // the entry under the app's id; invalid = call set(volume, muted)
    QTest::addColumn<float>("setVolume");
    QTest::addColumn<bool>("setMuted");
    QTest::addColumn<bool>("hasEntry");
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");

    const QVariant none;
    QTest::newRow("1.0 unmuted removes the entry") << none << 1.0f << false << false << 1.0f << false;
    QTest::newRow("0.996 unmuted removes the entry") << none << 0.996f << false << false << 1.0f << false;
    QTest::newRow("1.0 muted is kept") << none << 1.0f << true << true << 1.0f << true;
    QTest::newRow("0.5 is kept") << none << 0.5f << false << true << 0.5f << false;
    QTest::newRow("v as double") << QVariant(QVariantMap{{"v", 0.25}, {"m", false}}) << 0.f << false << true << 0.25f
                                 << false;
    QTest::newRow("missing v") << QVariant(QVariantMap{{"m", true}}) << 0.f << false << true << 1.0f << true;
    QTest::newRow("v as text") << QVariant(QVariantMap{{"v", "0.2"}}) << 0.f << false << true << 1.0f << false;
    QTest::newRow("v above 1") << QVariant(QVariantMap{{"v", 3.5}}) << 0.f << false << true << 1.0f << false;
    QTest::newRow("entry not a dictionary")
        << QVariant(QStringLiteral("loud")) << 0.f << false << true << 1.0f << false;
    QTest::newRow("m not a boolean") << QVariant(QVariantMap{{"v", 0.4f}, {"m", "yes"}}) << 0.f << false << true << 0.4f
                                     << false;
}

void EngineTests::storedLevels()
{
    QFETCH(QVariant, stored);
    QFETCH(float, setVolume);
    QFETCH(bool, setMuted);
    QFETCH(bool, hasEntry);
    QFETCH(float, volume);
    QFETCH(bool, muted);

    QTemporaryDir folder;
    Preferences preferences(folder.filePath(QStringLiteral("prefs.conf")));
    LevelStore store(preferences);
    store.set(QStringLiteral("other"), 0.3f, false);
    store.set(QStringLiteral("app"), 0.7f, true);
    if (stored.isValid()) {
        QVariantMap levels = *preferences.dictionary(QStringLiteral("appLevels"));
        levels.insert(QStringLiteral("app"), stored);
        preferences.setValue(QStringLiteral("appLevels"), levels);
    } else {
        store.set(QStringLiteral("app"), setVolume, setMuted);
    }
    const QVariantMap levels = *preferences.dictionary(QStringLiteral("appLevels"));
    QCOMPARE(levels.contains(QStringLiteral("app")), hasEntry);
    QCOMPARE(store.level(QStringLiteral("app")), (LevelStore::Level{volume, muted}));
    QCOMPARE(store.level(QStringLiteral("other")), (LevelStore::Level{0.3f, false}));
    if (!stored.isValid() && hasEntry)
        QCOMPARE(levels.value(QStringLiteral("app")).toMap(),
                 (QVariantMap{{"v", QVariant::fromValue(setVolume)}, {"m", setMuted}}));
}

void EngineTests::storedDoubleVolumeReadsBackFromFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("prefs.conf"));
    Preferences(path).setValue(QStringLiteral("appLevels"),
                               QVariantMap{{"a", QVariantMap{{"v", 0.125}, {"m", true}}}, {"b", 42}});
    Preferences reopened(path);
    LevelStore store(reopened);
    QCOMPARE(store.level(QStringLiteral("a")), (LevelStore::Level{0.125f, true}));
    QCOMPARE(store.level(QStringLiteral("b")), (LevelStore::Level{1.0f, false}));
    QCOMPARE(store.level(QStringLiteral("missing")), (LevelStore::Level{1.0f, false}));

    Preferences malformed(path);
    malformed.setValue(QStringLiteral("appLevels"), QStringLiteral("not a dictionary"));
    QCOMPARE(LevelStore(malformed).level(QStringLiteral("a")), (LevelStore::Level{1.0f, false}));
}

void EngineTests::levelsPersistAndSeedNewApps()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.engine->applyVolume(0.4f, id);
    rig.engine->toggleMute(id);
    rig.settle();
    rig.engine->stop();

    rig.engine = std::make_unique<MixerEngine>(
        MixerEngine::Dependencies{&rig.hardware, &rig.processes, &rig.preferences, &rig.inbox, &rig.loginItems,
                                  &rig.workspace, &rig.buttons, &rig.queue, [&rig] { return rig.clock; }});
    rig.engine->refreshApps();
    QCOMPARE(rig.app(id)->volume, 0.4f);
    QVERIFY(rig.app(id)->isMuted);

    rig.engine->muteAllApps();
    QVERIFY(rig.app(id)->isMuted);
    rig.engine->reset(id);
    QCOMPARE(rig.app(id)->volume, 1.0f);
    QVERIFY(!rig.app(id)->isMuted);
    QVERIFY(!rig.preferences.dictionary(QStringLiteral("appLevels"))->contains(id));
}

void EngineTests::systemVolumeFollowsListener()
{
    Rig rig;
    rig.engine->start();
    rig.queue.sync([] {});
    QCOMPARE(rig.hardware.staleTapsRemoved, 1); // what a crashed run left behind goes first
    QCOMPARE(rig.engine->outputName(), QStringLiteral("Speakers"));
    QCOMPARE(rig.engine->systemVolume(), 0.8f);

    QSignalSpy volumeChanged(rig.engine.get(), &MixerEngine::systemVolumeChanged);
    rig.hardware.setFloat(speakers, {virtualMainVolume, scopeOutput, 0}, 0.803f);
    rig.hardware.fireListeners(speakers, {virtualMainVolume, scopeOutput, 0});
    QCoreApplication::processEvents();
    QCOMPARE(volumeChanged.count(), 0); // within 0.004: not published

    rig.hardware.setFloat(speakers, {virtualMainVolume, scopeOutput, 0}, 0.3f);
    rig.hardware.setUInt32(speakers, {mute, scopeOutput, 0}, 1);
    rig.engine->setDraggingSystem(true);
    rig.hardware.fireListeners(speakers, {virtualMainVolume, scopeOutput, 0});
    QCoreApplication::processEvents();
    QCOMPARE(rig.engine->systemVolume(), 0.8f); // the user is dragging

    rig.engine->setDraggingSystem(false);
    rig.hardware.fireListeners(speakers, {virtualMainVolume, scopeOutput, 0});
    QCoreApplication::processEvents();
    QCOMPARE(rig.engine->systemVolume(), 0.3f);
    QVERIFY(rig.engine->systemMuted());

    rig.engine->stop();
    QCOMPARE(rig.hardware.listenerCount(), 0);
}

void EngineTests::setSystemVolumeNeedsDragAndPrimaryButton_data()
{
    QTest::addColumn<bool>("dragging");
    QTest::addColumn<bool>("buttonDown");
    QTest::addRow("not dragging") << false << true;
    QTest::addRow("button up") << true << false;
    QTest::addRow("dragging with button down") << true << true;
}

void EngineTests::setSystemVolumeNeedsDragAndPrimaryButton()
{
    QFETCH(bool, dragging);
    QFETCH(bool, buttonDown);
    Rig rig;
    rig.engine->setDraggingSystem(dragging);
    rig.buttons.down = buttonDown;
    rig.engine->setSystemVolume(0.25f);
    const bool applies = dragging && buttonDown;
    QCOMPARE(rig.engine->systemVolume(), applies ? 0.25f : 1.0f);
    rig.settle();
    QCOMPARE(rig.hardware.floatValue(speakers, {virtualMainVolume, scopeOutput, 0}), applies ? 0.25f : 0.8f);
}

void EngineTests::draggedAppVolumeNeedsDragAndPrimaryButton_data()
{
    setSystemVolumeNeedsDragAndPrimaryButton_data();
}

void EngineTests::draggedAppVolumeNeedsDragAndPrimaryButton()
{
    QFETCH(bool, dragging);
    QFETCH(bool, buttonDown);
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.engine->setDragging(id, dragging);
    rig.engine->setDragging(QStringLiteral("app.other"), true);
    rig.buttons.down = buttonDown;
    rig.engine->applyDraggedVolume(0.25f, id);
    QCOMPARE(rig.app(id)->volume, dragging && buttonDown ? 0.25f : 1.0f);
    rig.settle();
}

void EngineTests::applySystemVolumeUnmutesAndWrites()
{
    Rig rig;
    rig.hardware.setUInt32(speakers, {mute, scopeOutput, 0}, 1);
    rig.engine->applySystemVolume(1.4f);
    QCOMPARE(rig.engine->systemVolume(), 1.0f);
    rig.settle();
    QCOMPARE(rig.hardware.floatValue(speakers, {virtualMainVolume, scopeOutput, 0}), 1.0f);
    QCOMPARE(rig.hardware.uint32Value(speakers, {mute, scopeOutput, 0}), 0u);

    rig.hardware.setUInt32(speakers, {mute, scopeOutput, 0}, 1);
    rig.engine->applySystemVolume(0.0005f); // inaudible: the mute stays
    rig.settle();
    QCOMPARE(rig.hardware.uint32Value(speakers, {mute, scopeOutput, 0}), 1u);
}

void EngineTests::toggleSystemMuteWritesDevice()
{
    Rig rig;
    rig.engine->toggleSystemMute();
    QVERIFY(rig.engine->systemMuted());
    rig.settle();
    QCOMPARE(rig.hardware.uint32Value(speakers, {mute, scopeOutput, 0}), 1u);
    rig.engine->toggleSystemMute();
    rig.settle();
    QCOMPARE(rig.hardware.uint32Value(speakers, {mute, scopeOutput, 0}), 0u);

    rig.hardware.setDefaultOutputDevice(0); // no device: not even the flag changes
    rig.engine->toggleSystemMute();
    QVERIFY(!rig.engine->systemMuted());
}

void EngineTests::systemOutputWritesNeverWaitForTheServer()
{
    Rig rig;
    // A stalled server: every write blocks until the test lets it go.
    QSemaphore stalled;
    std::atomic<int> writes = 0;
    rig.hardware.propertyWrite = [&] {
        stalled.tryAcquire(1, 15000);
        ++writes;
    };
    const auto unblock = qScopeGuard([&] {
        stalled.release(100);
        rig.queue.sync([] {});
    });
    rig.engine->toggleSystemMute();
    // A dragged slider: every level but the last is overtaken while the first write waits.
    for (const float volume : {0.6f, 0.5f, 0.4f, 0.3f})
        rig.engine->applySystemVolume(volume);
    rig.engine->toggleSystemMute();
    QCOMPARE(writes.load(), 0);
    QCOMPARE(rig.engine->systemVolume(), 0.3f);
    QVERIFY(rig.engine->systemMuted());

    stalled.release(100);
    rig.settle();
    QCOMPARE(rig.hardware.floatValue(speakers, {virtualMainVolume, scopeOutput, 0}), 0.3f);
    QCOMPARE(rig.hardware.uint32Value(speakers, {mute, scopeOutput, 0}), 1u);
    // The mute and the last level: the levels overtaken were never sent.
    QCOMPARE(writes.load(), 2);
}

void EngineTests::launchAtLogin_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("statusAfter");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("notice");

    QTest::newRow("registered") << false << int(LoginItemService::Enabled) << true << QString();
    QTest::newRow("needs approval") << false << int(LoginItemService::RequiresApproval) << false
                                    << PlatformAdvice::loginItemNeedsApproval();
    QTest::newRow("fails") << true << int(LoginItemService::Enabled) << false
                           << PlatformAdvice::loginItemFailed() + QStringLiteral(" Disk full.");
}

void EngineTests::launchAtLogin()
{
    QFETCH(bool, fails);
    QFETCH(int, statusAfter);
    QFETCH(bool, enabled);
    QFETCH(QString, notice);

    Rig rig;
    rig.engine->setLaunchAtLogin(true);
    QVERIFY(rig.loginItems.calls.isEmpty()); // not before start
    rig.engine->start();
    rig.engine->setLaunchAtLogin(true);
    QVERIFY(rig.loginItems.calls.isEmpty()); // not until the main loop turned once
    QCoreApplication::processEvents();

    if (fails)
        rig.loginItems.failure = QStringLiteral("Disk full.");
    rig.loginItems.statusAfterRegister = LoginItemService::Status(statusAfter);
    const qsizetype alertsBefore = rig.inbox.items().size();
    rig.engine->setLaunchAtLogin(true);
    QCOMPARE(rig.loginItems.calls, QStringList{QStringLiteral("register")});
    QCOMPARE(rig.engine->launchesAtLogin(), enabled);
    QCOMPARE(rig.engine->notice().value_or(QString()), notice);
    QCOMPARE(rig.inbox.items().size(), alertsBefore + (notice.isEmpty() ? 0 : 1));
    if (!notice.isEmpty()) {
        QCOMPARE(rig.inbox.items().first().title, QStringLiteral("Login Items"));
        QCOMPARE(rig.inbox.items().first().body, notice);
    }
    rig.engine->stop();
}

void EngineTests::openPrivacySettingsFallsBackToSoundSettings()
{
    Rig rig;
    rig.engine->openPrivacySettings();
    QCOMPARE(rig.workspace.opened.size(), 4);
    QVERIFY(rig.workspace.opened.first().endsWith(QStringLiteral("?Privacy_AudioCapture")));
    QCOMPARE(rig.workspace.soundSettingsOpened, 1);

    rig.workspace.opened.clear();
    rig.workspace.openable.insert(QStringLiteral("x-apple.systempreferences:com.apple.preference.security"
                                                 "?Privacy_AudioCapture"));
    rig.engine->openPrivacySettings();
    QCOMPARE(rig.workspace.opened.size(), 2);
    QCOMPARE(rig.workspace.soundSettingsOpened, 1);
}

void EngineTests::symbolName_data()
{
    QTest::addColumn<float>("systemVolume");
    QTest::addColumn<bool>("systemMuted");
    QTest::addColumn<float>("appVolume");
    QTest::addColumn<QString>("symbol");

    QTest::newRow("all full") << 0.8f << false << 1.0f << "speaker.wave.2.fill";
    QTest::newRow("an app at 0.97") << 0.8f << false << 0.97f << "speaker.wave.1.fill";
    QTest::newRow("an app at 0.99") << 0.8f << false << 0.99f << "speaker.wave.2.fill";
    QTest::newRow("system at 0.001") << 0.001f << false << 1.0f << "speaker.slash.fill";
    QTest::newRow("system muted") << 0.8f << true << 0.5f << "speaker.slash.fill";
}

void EngineTests::symbolName()
{
    QFETCH(float, systemVolume);
    QFETCH(bool, systemMuted);
    QFETCH(float, appVolume);
    QFETCH(QString, symbol);

    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.engine->refreshApps();
    rig.engine->applyVolume(appVolume, QStringLiteral("app.one"));
    rig.engine->applySystemVolume(systemVolume);
    if (systemMuted)
        rig.engine->toggleSystemMute();
    QCOMPARE(rig.engine->symbolName(), symbol);
    rig.settle();
}

void EngineTests::stopRemovesEveryTapIncludingOneBeingCreated()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.addApp(11, 501, QStringLiteral("app.two"), QStringLiteral("Two"));
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), 0.5f, false);
    rig.engine->start();
    rig.settle();
    QCOMPARE(rig.engine->sessions().size(), size_t(1));

    std::promise<void> gate = rig.holdQueue();
    rig.engine->applyVolume(0.2f, QStringLiteral("app.two")); // still being created when stop begins
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
    rig.engine->stop();
    opener.join();

    QVERIFY(rig.engine->sessions().empty());
    QCOMPARE(rig.hardware.liveIOProcs(), 0);
    QCOMPARE(rig.hardware.counts().tapsDestroyed, rig.hardware.counts().tapsCreated);
    QCOMPARE(rig.hardware.listenerCount(), 0);
    rig.settle();
    QCOMPARE(rig.hardware.liveIOProcs(), 0);
    QVERIFY(rig.engine->sessions().empty());
}

void EngineTests::staleTapsGoOnTheAudioQueueBeforeAnyNewTap()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    LevelStore(rig.preferences).set(id, 0.5f, false);
    // A stalled server: removing the stale taps blocks until the test lets it go.
    QSemaphore stalled;
    std::atomic<bool> removalReturned = false;
    rig.hardware.staleTapRemoval = [&] {
        stalled.tryAcquire(1, 15000);
        removalReturned = true;
    };
    const auto unblock = qScopeGuard([&] {
        stalled.release();
        rig.queue.sync([] {});
    });

    rig.engine->start();
    QVERIFY(!removalReturned); // start did not wait for the server
    QVERIFY(rig.app(id));
    QCOMPARE(rig.hardware.counts().tapsCreated, 0);

    stalled.release();
    QTRY_VERIFY(rig.session(id));
    QCOMPARE(rig.hardware.staleTapsRemoved, 1);
    QCOMPARE(rig.hardware.tapsCreatedBeforeStaleRemoval, 0);
}

TESSERMOOR_TEST_MAIN(EngineTests)
#include "EngineTests.moc"
