/*
 * Exercises MixerEngine and LevelStore as Qt Test cases, against fakes for the sound server,
 * process list, preferences, alerts and mouse buttons. A typical case builds a Rig, adds
 * applications and streams to the fake hardware, and calls the engine. It then settles the
 * audio-control queue and compares three views of the same level: the engine's row, the stored
 * entry and the stream. Writes reach the fake server later, on that queue, while rows change at
 * once, so checks on streams come after a settle and checks on rows often before it. Time moves
 * when a test adds milliseconds to the Rig's clock, so the grace periods are tested without
 * sleeping.
 */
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

namespace {

const QString speakers = QStringLiteral("speakers");

// One engine on fake services. The audio-control queue is a real serial
// queue the test can hold shut, and the clock is the test's.
struct Rig : FakeEngineServices {
    // In milliseconds. Tests add to it and then refresh.
    qint64 clock = 1'000'000;
    std::unique_ptr<MixerEngine> engine;

    // The clock is passed as a lambda that captures this, so the engine reads the current value at
    // each call and the Rig has to stay at one address. The engine is built but not started: tests
    // without start() drive it through refreshApps() and direct calls.
    Rig()
    {
        hardware.addOutput(speakers, QStringLiteral("Speakers"), 0.8f);
        engine = std::make_unique<MixerEngine>(dependencies([this] { return clock; }));
    }

    // Application `id` with one stream of process `pid`.
    void addApp(StreamIndex stream, pid_t pid, const QString& id, const QString& name, bool playing = true)
    {
        // The path is built from the id, "b" giving "/opt/b.app", and the model test expects that
        // same path in the icon's address. Further streams of the same process are added straight
        // on the hardware.
        processes.addApplication(pid, QStringLiteral("/opt/") + id + QStringLiteral(".app"), id, name);
        hardware.addStream(stream, pid, playing, id);
    }
    void setPlaying(StreamIndex stream, bool playing) { hardware.setPlaying(stream, playing); }

    // A stream that is gone reads as volume -1, which no expected level equals, so a comparison
    // fails cleanly instead of reading an empty optional.
    StreamLevel streamLevel(StreamIndex stream) const
    {
        const auto found = hardware.stream(stream);
        return found ? StreamLevel{found->volume, found->muted} : StreamLevel{-1.0f, false};
    }
    // Counts attempts, not successes: a write the server refuses, or one to a stream that has just
    // gone, is counted too. The retry tests depend on this.
    int writesTo(StreamIndex stream) const
    {
        int count = 0;
        for (const auto& write : hardware.streamWrites())
            count += write.stream == stream ? 1 : 0;
        return count;
    }

    // Lets queued writes finish and their answers reach the engine.
    void settle()
    {
        // One round waits for the jobs already queued and then delivers their answers on this
        // thread. An answer may queue more work, which the next round picks up. Calling this while
        // holdQueue still holds the gate would block for good, as sync waits behind the held job.
        for (int round = 0; round < 3; ++round) {
            queue.sync([] {});
            QCoreApplication::processEvents();
        }
    }

    // Holds the audio-control queue until the returned promise is fulfilled.
    std::promise<void> holdQueue()
    {
        // Open the gate before anything that waits on the queue. If a failed check leaves the test
        // early, destroying the promise also makes the future ready, so the held job ends and the
        // queue can shut down. share() gives a copyable future, which lets the lambda itself be
        // copied.
        std::promise<void> gate;
        queue.async([opened = gate.get_future().share()] { opened.wait(); });
        return gate;
    }

    // Null when the application is not listed. The tests look the row up again for each check
    // instead of keeping the pointer, since a refresh can change the list.
    const AudioApp* app(const QString& id) const
    {
        for (const AudioApp& app : engine->apps())
            if (app.id == id)
                return &app;
        return nullptr;
    }
    // Keeps the engine's order, which the sorting test compares.
    QStringList listedIDs() const
    {
        QStringList ids;
        for (const AudioApp& app : engine->apps())
            ids << app.id;
        return ids;
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot it is named after, which then runs once per row.
class EngineTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listing_data();
    void listing();
    void sortsPlayingFirstThenByNameIgnoringCase();
    void levelIsTheVolumeAndMuteOfEveryStream();
    void applyVolumeUnmutesOnlyAudibleLevels_data();
    void applyVolumeUnmutesOnlyAudibleLevels();
    void operationsOnUnlistedAppsDoNothing();
    void newStreamsGetTheLevelAtOnce();
    void storedLevelsReachStreamsAtStart();
    void outsideChangeBecomesTheLevel_data();
    void outsideChangeBecomesTheLevel();
    void startingVolumeOfANewStreamIsNotAnOutsideChange();
    void newStreamBesideAnOutsideChangeIsNotTheLevel_data();
    void newStreamBesideAnOutsideChangeIsNotTheLevel();
    void levelBeingWrittenIsNotMistakenForAnOutsideChange();
    void quickChangesWhileTheServerStallsWriteOnlyTheLast();
    void refusedWriteIsRetriedOnceThenWarned_data();
    void refusedWriteIsRetriedOnceThenWarned();
    void streamThatWentDuringItsWriteIsNoFailure();
    void outputChangesMoveNothing();
    void playOnMovesEveryStreamOfTheApplication();
    void appLeavingJustBeforeItsServer_data();
    void appLeavingJustBeforeItsServer();
    void metersOnlyWhileShown();
    void metersDecay();
    void appModelFollowsTheListRowByRow();
    void storedLevels_data();
    void storedLevels();
    void storedDoubleVolumeReadsBackFromFile();
    void levelsPersistAndSeedNewApps();
    void systemVolumeFollowsTheServer();
    void setSystemVolumeNeedsDragAndPrimaryButton_data();
    void setSystemVolumeNeedsDragAndPrimaryButton();
    void draggedAppVolumeNeedsDragAndPrimaryButton_data();
    void draggedAppVolumeNeedsDragAndPrimaryButton();
    void applySystemVolumeUnmutesAndWrites();
    void toggleSystemMuteWritesDevice();
    void systemOutputWritesNeverWaitForTheServer();
    void openSoundSettingsAsksTheDesktopOnly();
    void symbolName_data();
    void symbolName();
    void stopPutsEveryChangedStreamBackIncludingOneBeingWritten();
    void staleTapsGoOnTheAudioQueueBeforeAnyWrite();
};

// An application at full volume and unmuted is listed while it plays and for less than 8 s
// afterwards. One with any other level stays listed however long it is quiet, even if it has not
// played at all. At this point 0.99 still counts as adjusted.
void EngineTests::listing_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("playedBefore");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<bool>("listed");

    // These two rows pin the edge: with the clock starting at 1,000,000, a refresh at 1,007,900
    // keeps the row and one at 1,008,000 drops it.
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
    // Stored before the first refresh, so the row takes this level when it is created. For full
    // and unmuted the store keeps no entry, which leaves the application at the default.
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), volume, muted);
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"), playedBefore);
    // This refresh is what lets the engine see the stream playing. The second one, after the pause
    // and the clock step, decides whether the row stays.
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
    // Without an adjusted level the three paused applications would not be listed and there would
    // be nothing to sort.
    for (const char* id : {"a", "b", "c", "d"})
        levels.set(QString::fromLatin1(id), 0.5f, false); // listed while quiet
    rig.addApp(10, 500, QStringLiteral("a"), QStringLiteral("gamma"), false);
    rig.addApp(11, 501, QStringLiteral("b"), QStringLiteral("Beta"), false);
    rig.addApp(12, 502, QStringLiteral("c"), QStringLiteral("alpha"), false);
    rig.addApp(13, 503, QStringLiteral("d"), QStringLiteral("Zulu"), true);
    rig.engine->refreshApps();
    // The ids run against the names on purpose. Zulu comes first because it plays, then alpha,
    // Beta and gamma by name. A case-sensitive sort would put Beta before alpha and give d, b, c,
    // a.
    QCOMPARE(rig.listedIDs(), QStringList({"d", "c", "b", "a"}));

    // The spy is attached after the first refresh, so it sees just the repeated one.
    QSignalSpy changed(rig.engine.get(), &MixerEngine::appsChanged);
    rig.engine->refreshApps();
    QCOMPARE(changed.count(), 0); // nothing new, nothing published
}

void EngineTests::levelIsTheVolumeAndMuteOfEveryStream()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    // A second stream of the same process, so each operation on app.one has to reach two streams
    // while app.two serves as the control.
    rig.hardware.addStream(11, 500, true, id);
    rig.addApp(20, 600, QStringLiteral("app.two"), QStringLiteral("Two"));
    rig.engine->start();
    rig.settle();
    QVERIFY(rig.hardware.streamWrites().empty()); // every stream already had its level

    rig.engine->applyVolume(0.5f, id);
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.5f, false}));
    QCOMPARE(rig.streamLevel(11), (StreamLevel{0.5f, false}));
    QCOMPARE(rig.streamLevel(20), (StreamLevel{1.0f, false}));

    // Muting keeps the volume at 0.5 and sets only the flag, so the level is still there when the
    // mute is lifted.
    rig.engine->toggleMute(id);
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.5f, true}));
    QCOMPARE(rig.streamLevel(11), (StreamLevel{0.5f, true}));

    rig.engine->reset(id);
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{1.0f, false}));
    QCOMPARE(rig.streamLevel(11), (StreamLevel{1.0f, false}));
    // Three operations on app.one have passed by now, and none may have written to the other
    // application's stream, not even its own unchanged level.
    QCOMPARE(rig.writesTo(20), 0);
    // Nothing the engine does moves a stream.
    for (StreamIndex stream : {10u, 11u, 20u})
        QCOMPARE(rig.hardware.stream(stream)->output, speakers);
    rig.engine->stop();
}

// Setting a volume lifts a mute unless the volume is too low to hear: 0.0005 leaves it, 0.2 lifts
// it. Values above 1 are cut to 1 before they are used, so 1.7 ends as 1.0, unmuted.
void EngineTests::applyVolumeUnmutesOnlyAudibleLevels_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");

    QTest::newRow("0.0005 stays muted") << 0.0005f << true;
    QTest::newRow("0.2 unmutes") << 0.2f << false;
    QTest::newRow("above 1 is clamped") << 1.7f << false;
}

void EngineTests::applyVolumeUnmutesOnlyAudibleLevels()
{
    QFETCH(float, volume);
    QFETCH(bool, muted);

    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->refreshApps();
    // Starts from a muted stream at full volume, so a lifted mute is visible in each row.
    rig.engine->toggleMute(id);
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{1.0f, true}));

    rig.engine->applyVolume(volume, id);
    rig.settle();
    QCOMPARE(rig.app(id)->isMuted, muted);
    QCOMPARE(rig.app(id)->volume, std::clamp(volume, 0.0f, 1.0f));
    // At 1.7 the result is full and unmuted, for which the store holds no entry. level() then
    // answers with the default, 1.0 and unmuted, so the comparison works for that row too.
    QCOMPARE(LevelStore(rig.preferences).level(id), (LevelStore::Level{rig.app(id)->volume, muted}));
    // The stream carries the level exactly: muted, or at the volume.
    QCOMPARE(rig.streamLevel(10), (StreamLevel{std::clamp(volume, 0.0f, 1.0f), muted}));
}

void EngineTests::operationsOnUnlistedAppsDoNothing()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.engine->refreshApps();
    // Attached after app.one was listed, so any signal counted here comes from the three calls on
    // the unknown id.
    QSignalSpy changed(rig.engine.get(), &MixerEngine::appsChanged);
    rig.engine->applyVolume(0.3f, QStringLiteral("app.other"));
    rig.engine->toggleMute(QStringLiteral("app.other"));
    rig.engine->reset(QStringLiteral("app.other"));
    rig.settle();
    QCOMPARE(changed.count(), 0);
    // Not even an empty dictionary may be written: an unknown id has to be turned away before the
    // store is touched.
    QVERIFY(!rig.preferences.dictionary(QStringLiteral("appLevels")).has_value());
    QVERIFY(rig.hardware.streamWrites().empty());
}

void EngineTests::newStreamsGetTheLevelAtOnce()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.engine->applyVolume(0.3f, id);
    rig.settle();
    // The server is told the process's level before its next stream appears.
    QCOMPARE(rig.hardware.processLevels().at(500), (StreamLevel{0.3f, false}));
    // There is no refresh or settle before the next check, so stream 11 can have its 0.3 only from
    // the level the server already holds for process 500. This spares the listener a moment at
    // full volume.
    rig.hardware.addStream(11, 500, true, id);
    QCOMPARE(rig.streamLevel(11), (StreamLevel{0.3f, false}));

    // A new process of the same application gets it at the next refresh.
    rig.hardware.addStream(12, 501, true, id);
    rig.processes.addApplication(501, QStringLiteral("/opt/app.one.app"), id, QStringLiteral("One"));
    // Process 501 was unknown to the engine, so the server had no level for it and the refresh has
    // to write one.
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.streamLevel(12), (StreamLevel{0.3f, false}));
    QCOMPARE(rig.app(id)->volume, 0.3f);
    // Rows are per application, not per process: processes 500 and 501 share an id, so their three
    // streams end in one row, ordered by index.
    QCOMPARE(rig.app(id)->streams, (std::vector<StreamIndex>{10, 11, 12}));
    rig.engine->stop();
}

void EngineTests::storedLevelsReachStreamsAtStart()
{
    Rig rig;
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), 0.4f, true);
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.engine->start();
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.4f, true}));
    rig.engine->stop();
    // No settle stands between stop and this check, so stop has to finish putting streams back
    // before it returns. The stream returns to what it had before the engine touched it.
    QCOMPARE(rig.streamLevel(10), (StreamLevel{1.0f, false}));
}

// When streams of one application differ, its level is the loudest volume, and it is muted only if
// all of them are. With the level at 0.5, streams at 0.3 and 0.5 leave it at 0.5, while 0.3 and
// 0.2 make it 0.3.
void EngineTests::outsideChangeBecomesTheLevel_data()
{
    QTest::addColumn<float>("first");
    QTest::addColumn<bool>("firstMuted");
    QTest::addColumn<float>("second");
    QTest::addColumn<bool>("secondMuted");
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");

    QTest::newRow("one stream turned down") << 0.3f << false << 0.5f << false << 0.5f << false;
    QTest::newRow("both turned down: the loudest") << 0.3f << false << 0.2f << false << 0.3f << false;
    QTest::newRow("both muted") << 0.5f << true << 0.5f << true << 0.5f << true;
    QTest::newRow("one muted: still heard") << 0.5f << true << 0.5f << false << 0.5f << false;
    QTest::newRow("turned up to full") << 1.0f << false << 1.0f << false << 1.0f << false;
}

void EngineTests::outsideChangeBecomesTheLevel()
{
    QFETCH(float, first);
    QFETCH(bool, firstMuted);
    QFETCH(float, second);
    QFETCH(bool, secondMuted);
    QFETCH(float, volume);
    QFETCH(bool, muted);

    Rig rig;
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.hardware.addStream(11, 500, true, id);
    rig.engine->start();
    rig.settle();
    // Start has already written 0.5 to both streams, so later checks compare with this count
    // instead of zero.
    const int writesBefore = int(rig.hardware.streamWrites().size());
    // A stream's reading is not taken as a user's choice during its first moments. 2000 ms is
    // enough to be past them, while another test shows 1900 ms is not.
    rig.clock += 2000; // past the streams' starting moments

    rig.hardware.setStreamLevelFromOutside(10, {first, firstMuted});
    rig.hardware.setStreamLevelFromOutside(11, {second, secondMuted});
    rig.hardware.fireListeners(AudioChange::Streams);
    // Waits with the event loop running, because the engine need not have taken up a Streams
    // change by the time fireListeners returns.
    QTRY_VERIFY(rig.app(id)->volume == volume && rig.app(id)->isMuted == muted);
    QCOMPARE(LevelStore(rig.preferences).level(id), (LevelStore::Level{volume, muted}));
    rig.settle();
    // The streams keep what they were given.
    QCOMPARE(int(rig.hardware.streamWrites().size()), writesBefore);
    QCOMPARE(rig.streamLevel(10), (StreamLevel{first, firstMuted}));
    rig.engine->stop();
}

// The server may give a new stream its starting volume just after the
// engine gave it the application's level: the level is given again.
void EngineTests::startingVolumeOfANewStreamIsNotAnOutsideChange()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();
    // Still within the starting moments, 100 ms before the 2000 ms that count as past them.
    rig.clock += 1900;
    // The stream was given 0.5 and now reads 1.0. Later on this would be taken as a change by
    // another mixer and would overwrite the stored level. Here the engine keeps 0.5 and writes it
    // to the stream again.
    rig.hardware.setStreamLevelFromOutside(10, {1.0f, false});
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.app(id)->volume, 0.5f);
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.5f, false}));
    rig.engine->stop();
}

void EngineTests::newStreamBesideAnOutsideChangeIsNotTheLevel_data()
{
    // The new stream is either first met in the same refresh as the change, or already known but
    // still in its starting moments. Both have to be left out when the level is worked out.
    QTest::addColumn<bool>("seenBefore");
    QTest::newRow("appears with the change") << false;
    QTest::newRow("in its starting moments") << true;
}

// Another mixer turns one stream of the application down while its new
// stream still carries the volume it started with: the change is the
// level, and the new stream gets it.
void EngineTests::newStreamBesideAnOutsideChangeIsNotTheLevel()
{
    QFETCH(bool, seenBefore);

    Rig rig;
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();
    // Makes stream 10 old enough for its change to be believed. Stream 11 appears after this step,
    // so it stays young in both cases.
    rig.clock += 3000; // past the first stream's starting moments
    if (seenBefore) {
        rig.hardware.addStream(11, 500, true, id);
        rig.engine->refreshApps();
        rig.settle();
        QCOMPARE(rig.streamLevel(11), (StreamLevel{0.5f, false}));
        // Stream 11 is now 1000 ms old, so its jump to full below is not counted as a choice.
        rig.clock += 1000;
        rig.hardware.setStreamLevelFromOutside(11, {1.0f, false}); // the server's starting volume, late
    } else {
        rig.hardware.addStream(11, 500, true, id);
    }
    // Two streams now disagree. With stream 11 at 1.0, taking the loudest of both would undo the
    // user's change. Leaving the young stream out gives 0.3, which is then stored and written to
    // stream 11.
    rig.hardware.setStreamLevelFromOutside(10, {0.3f, false});
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.app(id)->volume, 0.3f);
    QCOMPARE(LevelStore(rig.preferences).level(id), (LevelStore::Level{0.3f, false}));
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.3f, false}));
    QCOMPARE(rig.streamLevel(11), (StreamLevel{0.3f, false}));
    rig.engine->stop();
}

void EngineTests::levelBeingWrittenIsNotMistakenForAnOutsideChange()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();

    // With the queue held, the new level is on the row but not yet on the stream. A refresh in
    // that gap reads 1.0, which must not be adopted, or the slider would jump back to full under
    // the user's hand.
    std::promise<void> gate = rig.holdQueue();
    rig.engine->applyVolume(0.4f, id);
    rig.engine->refreshApps(); // the stream still reads 100 %
    QCOMPARE(rig.app(id)->volume, 0.4f);
    gate.set_value();
    rig.settle();
    // The second refresh reads the stream after the write has landed, so row and stream agree and
    // nothing moves.
    rig.engine->refreshApps();
    QCOMPARE(rig.app(id)->volume, 0.4f);
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.4f, false}));
    rig.engine->stop();
}

void EngineTests::quickChangesWhileTheServerStallsWriteOnlyTheLast()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();

    // While the first write waits, each newer level takes the place of the one waiting. Four
    // changes, 0.9 down to 0.3, therefore end as a single write of 0.3, and the refresh in between
    // must not queue another.
    std::promise<void> gate = rig.holdQueue();
    for (const float volume : {0.9f, 0.7f, 0.5f, 0.3f})
        rig.engine->applyVolume(volume, id);
    rig.engine->refreshApps();
    gate.set_value();
    rig.settle();
    QCOMPARE(rig.writesTo(10), 1);
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.3f, false}));
    rig.engine->stop();
}

void EngineTests::refusedWriteIsRetriedOnceThenWarned_data()
{
    // The status travels as an int and is cast back in the test, so the enum itself needs no
    // column type of its own.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << int(AudioStatus::Refused) << "the sound server did not allow it";
    QTest::newRow("no answer") << int(AudioStatus::TimedOut) << "the sound server did not answer in time";
}

void EngineTests::refusedWriteIsRetriedOnceThenWarned()
{
    QFETCH(int, status);
    QFETCH(QString, reason);
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();
    // Taken after start, so an alert raised while starting is not counted as this failure's.
    const qsizetype alertsBefore = rig.inbox.items().size();

    // The fake logs each write and then answers with this status, so the stream keeps its old
    // level while writesTo still rises.
    rig.hardware.streamWriteStatus = AudioStatus(status);
    rig.engine->applyVolume(0.5f, id);
    rig.settle();
    QCOMPARE(rig.writesTo(10), 1);
    QVERIFY(!rig.engine->captureWarning()); // once is not yet a failure

    // The retry comes with the next refresh, not on its own: settling alone left the count at 1.
    // The second failure raises the warning and one alert.
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.writesTo(10), 2);
    const QString expected = QStringLiteral("Could not change the volume of One: %1.").arg(reason);
    QCOMPARE(rig.engine->captureWarning().value_or(QString()), expected);
    QCOMPARE(rig.inbox.items().size(), alertsBefore + 1);
    QCOMPARE(rig.inbox.items().first().kind, NotchAlert::Kind::Audio);
    QVERIFY(!expected.contains(QLatin1Char('(')));
    // The level the user chose stays on the row; the stream is left alone.
    QCOMPARE(rig.app(id)->volume, 0.5f);
    // Two attempts are the limit for a level. Without it, a server that goes on refusing would get
    // a new write at each refresh.
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.writesTo(10), 2);

    // A new level is tried again, and a success clears the warning.
    rig.hardware.streamWriteStatus = AudioStatus::Ok;
    // A different level starts the count of attempts anew. The warning has to disappear from the
    // engine and from the inbox alike.
    rig.engine->applyVolume(0.6f, id);
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.6f, false}));
    QVERIFY(!rig.engine->captureWarning());
    QVERIFY(!rig.inbox.lastCaptureWarning());
    rig.engine->stop();
}

void EngineTests::streamThatWentDuringItsWriteIsNoFailure()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();
    std::promise<void> gate = rig.holdQueue();
    rig.engine->applyVolume(0.5f, id);
    // The order matters here: the write is queued, the stream goes, and then the write runs
    // against an index that no longer exists. It counts as one attempt, and as the next refresh
    // finds no such stream there is neither a retry nor a warning.
    rig.hardware.removeStream(10);
    gate.set_value();
    rig.settle();
    rig.engine->refreshApps();
    rig.settle();
    QCOMPARE(rig.writesTo(10), 1);
    QVERIFY(!rig.engine->captureWarning());
    rig.engine->stop();
}

void EngineTests::outputChangesMoveNothing()
{
    Rig rig;
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), 0.5f, false);
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.engine->start();
    rig.settle();
    // The one write from start, bringing the stream to its stored 0.5, is already in this count.
    const int writesBefore = int(rig.hardware.streamWrites().size());

    rig.hardware.addOutput(QStringLiteral("usb-headset"), QStringLiteral("USB Headset"), 0.6f);
    rig.hardware.setDefaultOutput(QStringLiteral("usb-headset"));
    rig.hardware.fireListeners(AudioChange::DefaultOutput);
    // Read straight after fireListeners with no settle between, so the engine has to take up the
    // new default output within that call.
    QCOMPARE(rig.engine->outputName(), QStringLiteral("USB Headset"));
    QCOMPARE(rig.engine->systemVolume(), 0.6f);
    rig.engine->refreshApps();
    rig.settle();
    // A device change may alter the system volume shown, but no application level is sent again
    // and no stream is moved to the new default.
    QCOMPARE(int(rig.hardware.streamWrites().size()), writesBefore);
    QCOMPARE(rig.hardware.stream(10)->output, speakers);
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.5f, false}));
    rig.engine->stop();
    // Stop has to remove each listener it registered, since one left behind could call into an
    // engine that is gone.
    QCOMPARE(rig.hardware.listenerCount(), 0);
}

void EngineTests::playOnMovesEveryStreamOfTheApplication()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.hardware.addStream(11, 500, true, id);
    rig.addApp(20, 600, QStringLiteral("app.two"), QStringLiteral("Two"));
    rig.engine->start();
    // Attached after start, so it counts just the new output and, later, the change of default.
    QSignalSpy outputsChanged(rig.engine.get(), &MixerEngine::outputsChanged);
    rig.hardware.addOutput(QStringLiteral("headphones"), QStringLiteral("Headphones"));
    rig.hardware.fireListeners(AudioChange::Outputs);
    QCOMPARE(outputsChanged.count(), 1);
    QCOMPARE(rig.engine->property("outputs").toList().size(), 2);
    QCOMPARE(rig.engine->property("outputs").toList().at(1).toMap().value("description").toString(),
             QStringLiteral("Headphones"));
    // Collects all outputs marked as default rather than the first, so an old mark left in place
    // would show up as a second name.
    const auto defaults = [&rig] {
        QStringList names;
        for (const QVariant& output : rig.engine->property("outputs").toList())
            if (output.toMap().value("isDefault").toBool())
                names.append(output.toMap().value("name").toString());
        return names;
    };
    QCOMPARE(defaults(), QStringList{speakers});
    // A new default changes only which output is marked as it.
    rig.hardware.setDefaultOutput(QStringLiteral("headphones"));
    rig.hardware.fireListeners(AudioChange::DefaultOutput);
    QCOMPARE(outputsChanged.count(), 2);
    QCOMPARE(defaults(), QStringList{QStringLiteral("headphones")});
    rig.hardware.setDefaultOutput(speakers);
    rig.hardware.fireListeners(AudioChange::DefaultOutput);
    QCOMPARE(defaults(), QStringList{speakers});

    // Both streams of app.one move, while app.two stays on the speakers. Moving goes by the
    // output's name, not by its description.
    rig.engine->playOn(id, QStringLiteral("headphones"));
    rig.settle();
    QCOMPARE(rig.hardware.stream(10)->output, QStringLiteral("headphones"));
    QCOMPARE(rig.hardware.stream(11)->output, QStringLiteral("headphones"));
    QCOMPARE(rig.hardware.stream(20)->output, speakers);
    // The streams have moved already. The row may learn of it a little later, so this check waits
    // for it.
    QTRY_COMPARE(rig.app(id)->output, QStringLiteral("headphones"));
    QVERIFY(rig.hardware.streamWrites().empty()); // the level is untouched

    // "System default": back on the current default, to follow it again.
    rig.engine->playOn(id, QString());
    rig.settle();
    QCOMPARE(rig.hardware.stream(10)->output, speakers);
    QCOMPARE(rig.hardware.stream(11)->output, speakers);
    rig.engine->playOn(QStringLiteral("app.unknown"), QStringLiteral("headphones"));
    rig.settle();
    rig.engine->stop();
}

// A player can end with its server and leave the list just before the
// server is seen to go: the server's going is still told.
void EngineTests::appLeavingJustBeforeItsServer_data()
{
    // An adjusted application that left is remembered for a short time: a server lost 500 ms later
    // still brings the warning, 2500 ms later it does not. In the last row the level is back at
    // full, so nothing was adjusted and there is nothing to warn about.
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
    const QString id = QStringLiteral("app.one");
    LevelStore(rig.preferences).set(id, 0.4f, false);
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.engine->start();
    rig.settle();

    if (appLeaves)
        rig.hardware.clearStreams();
    else
        rig.engine->applyVolume(1.0f, id);
    // The engine notes here that the application has left, or is back at full. Leaving by itself
    // is normal and must not warn, which is checked before the server goes.
    rig.engine->refreshApps();
    rig.settle();
    QVERIFY(!rig.engine->captureWarning());

    rig.clock += serverGoesAfterMs;
    // In the first two rows the streams are gone already. The last row needs this call so that its
    // stream disappears together with the server.
    rig.hardware.clearStreams();
    // With neither streams nor outputs left, the refresh treats the server as gone.
    rig.hardware.removeOutput(speakers);
    rig.engine->refreshApps();
    const std::optional<QString> expected = warned
        ? std::optional<QString>(QStringLiteral("The sound server went away while One was adjusted. ")
                                 + PlatformAdvice::audioCapture())
        : std::nullopt;
    // Both sides turn an absent warning into "none", so a mismatch prints as two readable strings.
    QCOMPARE(rig.engine->captureWarning().value_or(QStringLiteral("none")), expected.value_or(QStringLiteral("none")));
    rig.engine->stop();
}

void EngineTests::metersOnlyWhileShown()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.addApp(20, 600, QStringLiteral("app.two"), QStringLiteral("Two"));
    // The stored level keeps the paused application in the list, so its stream is left unmetered
    // because it is paused and not because it has no row.
    LevelStore(rig.preferences).set(QStringLiteral("app.three"), 0.5f, false); // listed while quiet
    rig.addApp(30, 700, QStringLiteral("app.three"), QStringLiteral("Three"), false);
    rig.engine->start();
    rig.settle();
    QVERIFY(rig.hardware.meteredStreams().empty());

    // Every playing row is metered, at 100 % too; a paused one is not.
    rig.engine->setMetersShown(true);
    QCOMPARE(rig.hardware.meteredStreams(), (std::set<StreamIndex>{10, 20}));
    rig.hardware.addStream(11, 500, true, QStringLiteral("app.one"));
    rig.hardware.addStream(12, 500, false, QStringLiteral("app.one")); // paused: nothing to measure
    // While the meters are shown, a refresh brings the metered set up to date: stream 11 joins,
    // and paused stream 12 does not even though its row is playing.
    rig.engine->refreshApps();
    QCOMPARE(rig.hardware.meteredStreams(), (std::set<StreamIndex>{10, 11, 20}));

    rig.engine->setMetersShown(false);
    QVERIFY(rig.hardware.meteredStreams().empty());
    // Shown again so that stop is called with meters running, which it has to release itself.
    rig.engine->setMetersShown(true);
    rig.engine->stop();
    QVERIFY(rig.hardware.meteredStreams().empty());
}

void EngineTests::metersDecay()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    rig.hardware.addStream(11, 500, true, id);
    rig.engine->start();
    rig.engine->setMetersShown(true);
    // Two streams in one row, and the meter takes the louder peak instead of a sum: 0.2 and 0.5
    // give 0.5.
    rig.hardware.setPeak(10, 0.2f);
    rig.hardware.setPeak(11, 0.5f);
    rig.engine->pullMeters();
    QCOMPARE(rig.engine->meters().value(id), 0.5f); // the loudest stream

    float expected = 0.5f;
    // No new peaks are set, so the meter falls by the factor 0.72 at each pull: 0.5, 0.36, 0.2592,
    // 0.1866. A peak set once must therefore count for a single pull.
    for (int tick = 0; tick < 3; ++tick) {
        rig.engine->pullMeters();
        expected *= 0.72f;
        QCOMPARE(rig.engine->meters().value(id), expected);
    }
    // The next decay step would give about 0.134, so the new peak of 0.3 wins and the meter jumps
    // up at once. Rises are not smoothed.
    rig.hardware.setPeak(10, 0.3f); // louder than what is left
    rig.engine->pullMeters();
    QCOMPARE(rig.engine->meters().value(id), 0.3f);
    // The meter has to reach exactly 0.0, not just come close to it. The bound of 1000 pulls makes
    // the test fail instead of looping on if it does not.
    for (int tick = 0; tick < 1000 && rig.engine->meters().value(id) > 0.0f; ++tick)
        rig.engine->pullMeters();
    QCOMPARE(rig.engine->meters().value(id), 0.0f);
    // At rest a pull must stay silent, otherwise the view would be told of a change at each tick.
    QSignalSpy changed(rig.engine.get(), &MixerEngine::metersChanged);
    rig.engine->pullMeters();
    QCOMPARE(changed.count(), 0);
    rig.engine->stop();
}

void EngineTests::appModelFollowsTheListRowByRow()
{
    Rig rig;
    LevelStore levels(rig.preferences);
    // Adjusted levels keep all three rows listed after one of them is paused.
    for (const char* id : {"a", "b", "c"})
        levels.set(QString::fromLatin1(id), 0.5f, false);
    rig.addApp(10, 500, QStringLiteral("a"), QStringLiteral("Alpha"));
    rig.addApp(11, 501, QStringLiteral("b"), QStringLiteral("Beta"));
    rig.addApp(12, 502, QStringLiteral("c"), QStringLiteral("Gamma"));
    rig.engine->refreshApps();
    rig.settle();
    rig.engine->setMetersShown(true);
    // Created once the list has settled, so its log starts with the steps below.
    ModelRecorder recorder(rig.engine->appModel());
    QCOMPARE(recorder.column("id"), (QVariantList{"a", "b", "c"}));
    // Row 1 is "b", and the icon's address is made from the application path that addApp
    // registered.
    QCOMPARE(recorder.column("iconSource").at(1).toUrl(),
             ImageSources::url(ImageSources::appIcon, QStringLiteral("/opt/b.app")));

    rig.engine->applyVolume(0.3f, QStringLiteral("b"));
    rig.engine->toggleMute(QStringLiteral("c"));
    rig.setPlaying(10, false);
    rig.engine->refreshApps();
    // The first two entries are the level changes on rows 1 and 2. Pausing "a" sends it behind the
    // playing rows: "before 3" counts positions before the move, so it means the end, and "a"
    // lands on row 2. Its isPlaying change is therefore reported there and not on row 0.
    QCOMPARE(recorder.take(),
             (QStringList{"change 1..1 volume", "change 2..2 isMuted", "move 0 before 3", "change 2..2 isPlaying"}));
    QCOMPARE(recorder.column("id"), (QVariantList{"b", "c", "a"}));
    QCOMPARE(recorder.column("volume").first().toFloat(), 0.3f);

    // A meter tick touches only the meter, and only where it moved.
    rig.hardware.setPeak(11, 0.5f);
    // After the move, stream 11 belongs to row 0. The other two meters stay at zero, so their rows
    // give no change.
    rig.engine->pullMeters();
    QCOMPARE(recorder.take(), QStringList{"change 0..0 meter"});
    QCOMPARE(recorder.column("meter"), (QVariantList{0.5f, 0.0f, 0.0f}));

    // "a" was not muted, so only its volume changes. It is now at full and, after 9 s of quiet,
    // past the 8 s limit, so the refresh removes the row and its meter with it.
    rig.engine->reset(QStringLiteral("a"));
    rig.clock += 9000;
    rig.engine->refreshApps();
    QCOMPARE(recorder.take(), (QStringList{"change 2..2 volume", "remove 2..2"}));
    QVERIFY(!rig.engine->meters().contains(QStringLiteral("a")));
    rig.settle();
}

// Full and unmuted is stored as no entry at all, so the preferences list just the applications
// that differ. Unusable stored values fall back one field at a time: a bad v reads as 1.0 and a
// bad m as false.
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
    // Close enough to full to be treated as full: the entry goes and the level reads back as 1.0,
    // not 0.996. The listing test shows that 0.99 is still kept.
    QTest::newRow("0.996 unmuted removes the entry") << none << 0.996f << false << false << 1.0f << false;
    QTest::newRow("1.0 muted is kept") << none << 1.0f << true << true << 1.0f << true;
    QTest::newRow("0.5 is kept") << none << 0.5f << false << true << 0.5f << false;
    QTest::newRow("v as double") << QVariant(QVariantMap{{"v", 0.25}, {"m", false}}) << 0.f << false << true << 0.25f
                                 << false;
    QTest::newRow("missing v") << QVariant(QVariantMap{{"m", true}}) << 0.f << false << true << 1.0f << true;
    // Text is not converted, so "0.2" counts as unusable and gives full volume.
    QTest::newRow("v as text") << QVariant(QVariantMap{{"v", "0.2"}}) << 0.f << false << true << 1.0f << false;
    QTest::newRow("v above 1") << QVariant(QVariantMap{{"v", 3.5}}) << 0.f << false << true << 1.0f << false;
    QTest::newRow("entry not a dictionary")
        << QVariant(QStringLiteral("loud")) << 0.f << false << true << 1.0f << false;
    // The bad m does not spoil the good v: the volume stays 0.4 and only the mute falls back.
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
    // A neighbour entry, checked at the end, shows that writing, removing or spoiling one
    // application's entry leaves the others as they were.
    store.set(QStringLiteral("other"), 0.3f, false);
    // An entry has to exist first, so that the rows expecting none prove it was removed and not
    // merely left unwritten.
    store.set(QStringLiteral("app"), 0.7f, true);
    // A valid value is put into the dictionary directly, past the store, to imitate a damaged or
    // hand-edited file. Otherwise the entry is written through set().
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
    // Pins the stored form: a map with v as a float and m as a boolean. The volume is kept
    // unrounded here, as these rows use 0.5 and 1.0.
    if (!stored.isValid() && hasEntry)
        QCOMPARE(levels.value(QStringLiteral("app")).toMap(),
                 (QVariantMap{{"v", QVariant::fromValue(setVolume)}, {"m", setMuted}}));
}

void EngineTests::storedDoubleVolumeReadsBackFromFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("prefs.conf"));
    // This object is destroyed at the end of the statement, so the one opened next has to get the
    // levels from the file. 0.125 has an exact binary form, so the conversion from double to float
    // loses nothing.
    Preferences(path).setValue(QStringLiteral("appLevels"),
                               QVariantMap{{"a", QVariantMap{{"v", 0.125}, {"m", true}}}, {"b", 42}});
    Preferences reopened(path);
    LevelStore store(reopened);
    QCOMPARE(store.level(QStringLiteral("a")), (LevelStore::Level{0.125f, true}));
    QCOMPARE(store.level(QStringLiteral("b")), (LevelStore::Level{1.0f, false}));
    QCOMPARE(store.level(QStringLiteral("missing")), (LevelStore::Level{1.0f, false}));

    Preferences malformed(path);
    // Here the whole appLevels value has the wrong type, not a single entry, and lookups still
    // answer with the default.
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

    // The new engine is built before the assignment destroys the old one. The old one is stopped
    // first, so the two do not work on the same fakes at once. Only the preferences carry the
    // level across.
    rig.engine = std::make_unique<MixerEngine>(
        MixerEngine::Dependencies{&rig.hardware, &rig.processes, &rig.preferences, &rig.inbox, &rig.workspace, &rig.buttons, &rig.queue, [&rig] { return rig.clock; }});
    rig.engine->refreshApps();
    QCOMPARE(rig.app(id)->volume, 0.4f);
    QVERIFY(rig.app(id)->isMuted);

    // Muting all sets the flag and does not toggle it, so a row that is already muted stays muted.
    rig.engine->muteAllApps();
    QVERIFY(rig.app(id)->isMuted);
    rig.engine->reset(id);
    QCOMPARE(rig.app(id)->volume, 1.0f);
    QVERIFY(!rig.app(id)->isMuted);
    // Reset removes the application's entry, but the dictionary itself is still there to be read.
    QVERIFY(!rig.preferences.dictionary(QStringLiteral("appLevels"))->contains(id));
}

void EngineTests::systemVolumeFollowsTheServer()
{
    Rig rig;
    rig.engine->start();
    // Runs the queued start work to its end without delivering events, which is enough to see that
    // no stale tap was removed.
    rig.queue.sync([] {});
    QCOMPARE(rig.hardware.staleTapsRemoved, 0);
    QCOMPARE(rig.engine->outputName(), QStringLiteral("Speakers"));
    QCOMPARE(rig.engine->systemVolume(), 0.8f);

    QSignalSpy volumeChanged(rig.engine.get(), &MixerEngine::systemVolumeChanged);
    // 0.803 is 0.003 away from the 0.8 shown, below the 0.004 step, so the slider does not tremble
    // with rounding on the server's side.
    rig.hardware.setOutputVolume(speakers, 0.803f);
    rig.hardware.fireListeners(AudioChange::Outputs);
    QCOMPARE(volumeChanged.count(), 0); // within 0.004: not published

    rig.hardware.setOutputVolume(speakers, 0.3f);
    rig.hardware.setOutputMuted(speakers, true);
    // While the user drags, a server reading would pull the slider from under the pointer, so the
    // 0.3 is ignored. It is taken up at the first change heard after the drag has ended.
    rig.engine->setDraggingSystem(true);
    rig.hardware.fireListeners(AudioChange::Outputs);
    QCOMPARE(rig.engine->systemVolume(), 0.8f); // the user is dragging

    rig.engine->setDraggingSystem(false);
    rig.hardware.fireListeners(AudioChange::Outputs);
    QCOMPARE(rig.engine->systemVolume(), 0.3f);
    QVERIFY(rig.engine->systemMuted());

    rig.engine->stop();
    QCOMPARE(rig.hardware.listenerCount(), 0);
}

// Both conditions have to hold: a drag that is under way and a primary button that is really down.
// This stops late slider events from changing the volume after the button is released.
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
    // The engine has not been started and has not read the device, so its own volume is still the
    // initial 1.0 while the device stands at 0.8. A rejected call leaves both as they were.
    QCOMPARE(rig.engine->systemVolume(), applies ? 0.25f : 1.0f);
    rig.settle();
    QCOMPARE(rig.hardware.output(QStringLiteral("speakers"))->volume, applies ? 0.25f : 0.8f);
}

void EngineTests::draggedAppVolumeNeedsDragAndPrimaryButton_data()
{
    // Called from this slot, the shared function fills the current test's table, so both sliders
    // are held to the same three cases.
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
    // A drag on a different row is active throughout. In the "not dragging" case it must not open
    // the way for app.one.
    rig.engine->setDragging(QStringLiteral("app.other"), true);
    rig.buttons.down = buttonDown;
    rig.engine->applyDraggedVolume(0.25f, id);
    QCOMPARE(rig.app(id)->volume, dragging && buttonDown ? 0.25f : 1.0f);
    rig.settle();
}

void EngineTests::applySystemVolumeUnmutesAndWrites()
{
    Rig rig;
    rig.hardware.setOutputMuted(speakers, true);
    // Values above 1 are cut to 1.0, and an audible level lifts the device's mute in the same way
    // as for an application.
    rig.engine->applySystemVolume(1.4f);
    QCOMPARE(rig.engine->systemVolume(), 1.0f);
    rig.settle();
    QCOMPARE(rig.hardware.output(speakers)->volume, 1.0f);
    QVERIFY(!rig.hardware.output(speakers)->muted);

    rig.hardware.setOutputMuted(speakers, true);
    rig.engine->applySystemVolume(0.0005f); // inaudible: the mute stays
    rig.settle();
    QVERIFY(rig.hardware.output(speakers)->muted);
}

void EngineTests::toggleSystemMuteWritesDevice()
{
    Rig rig;
    rig.engine->toggleSystemMute();
    // The engine's flag changes at once, and the device follows when the queue has run.
    QVERIFY(rig.engine->systemMuted());
    rig.settle();
    QVERIFY(rig.hardware.output(speakers)->muted);
    rig.engine->toggleSystemMute();
    rig.settle();
    QVERIFY(!rig.hardware.output(speakers)->muted);

    rig.hardware.removeOutput(speakers); // no device: not even the flag changes
    rig.engine->toggleSystemMute();
    QVERIFY(!rig.engine->systemMuted());
}

void EngineTests::systemOutputWritesNeverWaitForTheServer()
{
    Rig rig;
    // A stalled server: every write blocks until the test lets it go.
    QSemaphore stalled;
    std::atomic<int> writes = 0;
    // Runs on the audio queue before each write. The count rises after the wait, so it shows
    // writes let through. The 15 s limit keeps a broken test from hanging forever.
    rig.hardware.beforeWrite = [&] {
        stalled.tryAcquire(1, 15000);
        ++writes;
    };
    // The hook refers to local variables that go before the Rig does. Whichever way the test ends,
    // this frees the blocked write and waits for the queue, so no job touches them afterwards.
    const auto unblock = qScopeGuard([&] {
        stalled.release(100);
        rig.queue.sync([] {});
    });
    rig.engine->toggleSystemMute();
    // A dragged slider: every level but the last is overtaken while the first write waits.
    for (const float volume : {0.6f, 0.5f, 0.4f, 0.3f})
        rig.engine->applySystemVolume(volume);
    // Each level set above lifted the mute, so this toggle mutes again, and the final state is 0.3
    // and muted.
    rig.engine->toggleSystemMute();
    // None of the six calls waited for the server: not one write has come through, yet the engine
    // already shows the final state.
    QCOMPARE(writes.load(), 0);
    QCOMPARE(rig.engine->systemVolume(), 0.3f);
    QVERIFY(rig.engine->systemMuted());

    stalled.release(100);
    rig.settle();
    QCOMPARE(rig.hardware.output(speakers)->volume, 0.3f);
    QVERIFY(rig.hardware.output(speakers)->muted);
    // The mute and the last level: the levels overtaken were never sent.
    QCOMPARE(writes.load(), 2);
}

// The desktop's sound settings, and no address of another platform's.
void EngineTests::openSoundSettingsAsksTheDesktopOnly()
{
    Rig rig;
    rig.engine->openSoundSettings();
    QCOMPARE(rig.workspace.soundSettingsOpened, 1);
    QVERIFY(rig.workspace.opened.isEmpty());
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
    // The starting symbol is checked first, because the test below counts only changes away from
    // it.
    QCOMPARE(rig.engine->property("symbolName").toString(), QStringLiteral("speaker.wave.2.fill"));
    QStringList told;
    connect(rig.engine.get(), &MixerEngine::symbolNameChanged, this,
            [&] { told << rig.engine->property("symbolName").toString(); });
    rig.engine->applyVolume(appVolume, QStringLiteral("app.one"));
    rig.engine->applySystemVolume(systemVolume);
    if (systemMuted)
        rig.engine->toggleSystemMute();
    QCOMPARE(rig.engine->property("symbolName").toString(), symbol);
    // Told on each change of the symbol, never for a level that keeps it.
    QCOMPARE(told.isEmpty(), symbol == QStringLiteral("speaker.wave.2.fill"));
    // With an empty list the index is -1 and value() returns its default, the starting symbol. In
    // the "system muted" row the list holds two entries, the single wave for the application at
    // 0.5 and then the slash, and the last one has to match.
    QCOMPARE(told.value(told.size() - 1, QStringLiteral("speaker.wave.2.fill")), symbol);
    for (qsizetype i = 1; i < told.size(); ++i)
        QVERIFY(told.at(i) != told.at(i - 1));
    rig.settle();
}

void EngineTests::stopPutsEveryChangedStreamBackIncludingOneBeingWritten()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("app.one"), QStringLiteral("One"));
    rig.addApp(11, 501, QStringLiteral("app.two"), QStringLiteral("Two"));
    rig.addApp(12, 502, QStringLiteral("app.three"), QStringLiteral("Three"));
    // Makes start itself change a stream, so stop has one finished write to undo and one still
    // waiting. Stream 12 is the untouched control.
    LevelStore(rig.preferences).set(QStringLiteral("app.one"), 0.5f, true);
    rig.engine->start();
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.5f, true}));

    std::promise<void> gate = rig.holdQueue();
    rig.engine->applyVolume(0.2f, QStringLiteral("app.two")); // still waiting when stop begins
    // Stop waits for the queue on this thread, so the gate has to be opened from another one. The
    // 50 ms give stop time to begin while the write is still held.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
    rig.engine->stop();
    opener.join();

    // The streams were at full and unmuted before the engine changed them. For stream 11 that has
    // to hold even though its 0.2 was still on its way, so the restoring write must come after it.
    QCOMPARE(rig.streamLevel(10), (StreamLevel{1.0f, false}));
    QCOMPARE(rig.streamLevel(11), (StreamLevel{1.0f, false}));
    QCOMPARE(rig.writesTo(12), 0); // never changed, never touched
    QCOMPARE(rig.hardware.listenerCount(), 0);
    QVERIFY(rig.hardware.processLevels().empty());
    // Runs anything still queued, to show that no late write of 0.2 lands after stop has returned.
    rig.settle();
    QCOMPARE(rig.streamLevel(11), (StreamLevel{1.0f, false}));
    // The stored levels stay for the next start.
    QCOMPARE(LevelStore(rig.preferences).level(QStringLiteral("app.one")), (LevelStore::Level{0.5f, true}));
    // Putting a stream back does not undo the user's choice: 0.2 was stored when it was set,
    // although the stream now reads full again.
    QCOMPARE(LevelStore(rig.preferences).level(QStringLiteral("app.two")), (LevelStore::Level{0.2f, false}));
}

void EngineTests::staleTapsGoOnTheAudioQueueBeforeAnyWrite()
{
    Rig rig;
    const QString id = QStringLiteral("app.one");
    rig.addApp(10, 500, id, QStringLiteral("One"));
    LevelStore(rig.preferences).set(id, 0.5f, false);
    rig.hardware.staleTapsRemoved = 1;
    // A stalled server: removing the stale sinks blocks until the test lets it go.
    QSemaphore stalled;
    std::atomic<bool> removalReturned = false;
    // Runs on the audio queue during start. Its flag turns true only after the wait, so it tells
    // whether the removal has finished.
    rig.hardware.staleTapRemoval = [&] {
        stalled.tryAcquire(1, 15000);
        removalReturned = true;
    };
    // Frees the removal and drains the queue before the semaphore and flag it refers to are
    // destroyed, also when a check fails early.
    const auto unblock = qScopeGuard([&] {
        stalled.release();
        rig.queue.sync([] {});
    });

    rig.engine->start();
    QVERIFY(!removalReturned); // start did not wait for the server
    QVERIFY(rig.app(id));
    // The stored 0.5 differs from the stream's level, so a write is due. The queue is serial, so
    // that write has to wait behind the removal.
    QVERIFY(rig.hardware.streamWrites().empty());

    stalled.release();
    rig.settle();
    QCOMPARE(rig.streamLevel(10), (StreamLevel{0.5f, false}));
    QCOMPARE(rig.hardware.writesBeforeStaleRemoval, 0);
    rig.engine->stop();
}

// The test class is defined in a .cpp file, so the code moc generates for it is included below,
// where the full class is known.
TESSERMOOR_TEST_MAIN(EngineTests)
#include "EngineTests.moc"
