/*
 * Exercises the PulseAudio side of the program from two ends: through a PulseAudioHardware object
 * living in this process, and through the program's own --dump-audio run as a child process. The
 * tests share one private sound server, one lazily created hardware object and one tone file.
 * Streams come from paplay or from corked streams opened here, and a result is mostly checked
 * twice, once in the hardware object's mirror and once by asking the server itself. Qt Test runs
 * the slots in declaration order, and later tests meet sinks that earlier ones loaded, so the
 * order matters. The last test takes the server down and starts another.
 */
#include "Foundation/Logging.h"
#include "platform/StreamRecovery.h"
#include "platform/linux/PulseAudioHardware.h"
#include "support/CorkedStreams.h"
#include "support/LogCapture.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

namespace {

// exitCode means something only when finished is true, since a killed process has no exit code of
// its own.
struct DumpResult {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs the binary named by TESSERMOOR_BINARY with the dump option placed between an unknown option
// and a stray argument, so each dump also needs both to be tolerated. By default the child
// inherits this process's environment, including the XDG_DATA_DIRS set in initTestCase().
DumpResult dumpAudio(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {"--unknown", "--dump-audio", "extra"});
    DumpResult result;
    result.finished = process.waitForFinished(30000);
    if (!result.finished) {
        process.kill();
        // Waits for the killed child to end, so that its remaining output can be read and the
        // QProcess isn't destroyed while it still runs.
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

// Polls `condition` without running the event loop, so posted events stay queued.
bool waitWithoutEvents(const std::function<bool()>& condition)
{
    // Checks every 10 ms for up to 15 s. The final check after the loop catches a condition that
    // came true during the last sleep.
    for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QThread::msleep(10)) {
        if (condition())
            return true;
    }
    return condition();
}

// Returns a copy of the first stream listed for the process, so a caller with several streams
// under one pid can't pick between them here. Nothing is returned while the mirror hasn't seen the
// stream yet, which is why callers poll it.
std::optional<AudioStream> streamOf(AudioHardware& hardware, qint64 pid)
{
    for (const AudioStream& stream : hardware.streams())
        if (stream.pid == pid)
            return stream;
    return std::nullopt;
}

// The dump lines of one owner id.
QStringList linesFor(const QString& output, const QString& id)
{
    // Fields are separated by tabs and counted from 0: in "PLAY, name, id, streams=[5]" the id is
    // field 2. The comparison is exact, so one path being the start of another does no harm.
    QStringList lines;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts))
        if (line.section('\t', 2, 2) == id)
            lines << line;
    return lines;
}

} // namespace

// A failed check returns from its slot at once, so whatever must be undone for the next test sits
// in a scope guard and not at the end of the slot.
class PulseHardwareTests : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test. The environment is set first so that child processes started later
    // inherit it, and the server has to be up before hardware() is first called.
    void initTestCase()
    {
        // No desktop entries, so every process is named after its executable.
        qputenv("XDG_DATA_DIRS", QByteArray(m_folder.path().toLocal8Bit() + "/none"));
        m_pulse = std::make_unique<PrivatePulse>();
        QVERIFY(m_pulse->isRunning());
        m_tone = PrivatePulse::writeTone(m_folder.path(), 0.3, 60);
        QVERIFY(!m_tone.isEmpty());
    }

    // The client goes before its server, so the shutdown isn't met as a lost connection.
    void cleanupTestCase()
    {
        m_hardware.reset();
        m_pulse.reset();
    }

    // Nothing here waits, so the first hardware() call has to return with the mirror already
    // filled. It also has to run before the tests that load more sinks, as it expects exactly one
    // output.
    void mirrorReadsTheServer()
    {
        // Called for its side effect: it creates m_hardware, which the lines below use directly.
        hardware();
        QVERIFY(m_hardware->isConnected());
        const auto output = m_hardware->defaultOutput();
        QVERIFY(output);
        QCOMPARE(output->name, QStringLiteral("speakers"));
        QVERIFY(!output->description.isEmpty());
        QCOMPARE(m_hardware->outputs().size(), size_t(1));
        QVERIFY(m_hardware->streams().empty());
    }

    void playingToneIsListed()
    {
        QProcess player;
        player.start("paplay", {m_tone});
        QVERIFY(player.waitForStarted());
        // Declared after the player, so it runs before the player is destroyed, also when a check
        // leaves the function early.
        const auto stop = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        // paplay may be a link to another player program: the process is named after its executable.
        const QString executable = QFile::symLinkTarget("/proc/" + QString::number(player.processId()) + "/exe");
        // For an executable /usr/bin/pacat the id is "path:/usr/bin/pacat", and the name in the
        // dump is "pacat".
        const QString id = "path:" + executable;
        QStringList lines;
        // Each retry runs the binary afresh. The assignment inside the condition keeps the lines
        // of the last dump for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((lines = linesFor(dumpAudio().output, id)).size() == 1, 10000);
        // Both names are escaped because a path may hold characters such as "." or "+" that mean
        // something in a pattern. The brackets must hold a single stream index.
        const QRegularExpression line("^PLAY\t" + QRegularExpression::escape(QFileInfo(executable).fileName()) + "\t"
                                      + QRegularExpression::escape(id) + "\tstreams=\\[\\d+\\]$");
        QVERIFY2(line.match(lines[0]).hasMatch(), qPrintable(lines[0]));

        // The same stream, read in this process.
        QTRY_VERIFY_WITH_TIMEOUT(streamOf(hardware(), player.processId()), 15000);
        // Dereferencing relies on the wait above, which leaves the function if the stream never
        // shows up.
        const AudioStream stream = *streamOf(hardware(), player.processId());
        QVERIFY(stream.playing);
        QCOMPARE(stream.output, QStringLiteral("speakers"));
        // Full volume can be expected because no earlier test gave the player another level. The
        // server may remember one for the player's next stream.
        QCOMPARE(stream.volume, 1.0f);
        QVERIFY(!stream.muted);
        player.kill();
        player.waitForFinished();
        // The stream has to leave the mirror once its process is gone, and the next test then
        // starts with no streams listed.
        QTRY_VERIFY_WITH_TIMEOUT(hardware().streams().empty(), 15000);
    }

    // percent is what the server should show on each channel: 0.25 becomes 25, while 1.7 is first
    // limited to 1.0 and becomes 100. The muted row makes sure that muting leaves the volume in
    // place.
    void streamLevelReachesTheServer_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("percent");
        QTest::newRow("half") << 0.5f << false << 50;
        QTest::newRow("quarter, muted") << 0.25f << true << 25;
        QTest::newRow("clamped above one") << 1.7f << false << 100;
    }

    // A level is the stream's own volume, L × the server's normal volume on
    // every channel, so every other mixer shows the same percentage.
    void streamLevelReachesTheServer()
    {
        QFETCH(float, volume);
        QFETCH(bool, muted);
        QFETCH(int, percent);
        QProcess player;
        player.start("paplay", {m_tone});
        QVERIFY(player.waitForStarted());
        const auto stop = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(streamOf(hardware(), player.processId()), 15000);
        // This is the server's own number for the stream, so it serves both setStreamLevel() and
        // the pactl command further down.
        const StreamIndex index = streamOf(hardware(), player.processId())->index;

        QCOMPARE(hardware().setStreamLevel(index, {volume, muted}), AudioStatus::Ok);
        // The server is asked right after the call, with no wait, so the test passes only if
        // setStreamLevel() returns once the server has the change.
        const QString input = m_pulse->sinkInputOfProcess(player.processId()).value_or(QString());
        QCOMPARE(PrivatePulse::channelPercents(input), (QList<int>{percent, percent}));
        QCOMPARE(PrivatePulse::isMuted(input), muted);
        // Read back at once, without waiting for the server's report.
        QCOMPARE(streamOf(hardware(), player.processId())->volume, std::min(volume, 1.0f));
        QCOMPARE(streamOf(hardware(), player.processId())->muted, muted);

        // A change made elsewhere is read back too.
        QVERIFY(m_pulse->pactl({"set-sink-input-volume", QString::number(index), "30%"}));
        // Compared with a tolerance because 30 % of PA_VOLUME_NORM (65536) is 19660.8, which isn't
        // a whole volume step. This change reaches the mirror through the server's report, hence
        // the wait.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(streamOf(hardware(), player.processId())->volume - 0.3f) < 0.01f, 15000);
    }

    void streamThatWentIsNoSuchObject()
    {
        // The index belongs to no stream on this server, as with one that ended just before the
        // write.
        QCOMPARE(hardware().setStreamLevel(987654, {0.5f, false}), AudioStatus::NoSuchObject);
    }

    // The level of a process reaches its next stream as the server reports it.
    void newStreamOfALeveledProcessGetsItsLevel()
    {
        // These streams belong to the test process itself, so its own pid is the one to look up
        // and to give a level.
        CorkedStreams streams;
        const int first = streams.open();
        QVERIFY(first >= 0);
        const qint64 pid = QCoreApplication::applicationPid();
        QTRY_VERIFY_WITH_TIMEOUT(streamOf(hardware(), pid), 15000);
        // Set while only the first stream exists. No call below addresses the second stream, so
        // its 40 % and mute have to come from the level kept for the process.
        hardware().setProcessLevels({{pid_t(pid), StreamLevel{0.4f, true}}});
        // Without this, streams opened by this process in later tests would get the level too.
        const auto clear = qScopeGuard([&] { hardware().setProcessLevels({}); });
        const int second = streams.open();
        QVERIFY(second >= 0);
        QString input;
        QTRY_VERIFY_WITH_TIMEOUT(
            (input = m_pulse->pactl({"list", "sink-inputs"}).value_or(QString()))
                    .section(QStringLiteral("Sink Input #%1\n").arg(second), 1, 1)
                    .section(QStringLiteral("Sink Input #"), 0, 0)
                    .contains(QStringLiteral(" 40% ")),
            15000);
        // Takes what follows the stream's heading and cuts it off at the next heading. The line
        // break in the first separator matters: without it, looking for stream 7 would also match
        // the heading of stream 71.
        const QString block = input.section(QStringLiteral("Sink Input #%1\n").arg(second), 1, 1)
                                  .section(QStringLiteral("Sink Input #"), 0, 0);
        // The separator swallowed the line break before the block's first line, so it's put back
        // for isMuted().
        QVERIFY2(PrivatePulse::isMuted("\n" + block), qPrintable(block));
        QCOMPARE(PrivatePulse::channelPercents(block), (QList<int>{40, 40}));
    }

    // A stream the program turned down is noted for the crash helper, which
    // puts it back to 100 % and unmuted once its notes are read.
    void changedStreamsAreRestoredFromTheNotes()
    {
        CorkedStreams streams;
        const int index = streams.open();
        QVERIFY(index >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(streamOf(hardware(), QCoreApplication::applicationPid()), 15000);
        // Identifies the notes of this process, which setStreamLevel() writes and the
        // StreamRecovery calls below read.
        const QString run = StreamRecovery::currentRun();
        // Back to normal by the program itself: the note goes.
        QCOMPARE(hardware().setStreamLevel(StreamIndex(index), {0.5f, false}), AudioStatus::Ok);
        // Read without a wait: the note has to exist by the time setStreamLevel() returns, or a
        // crash right after it would leave the stream turned down with no record.
        QCOMPARE(StreamRecovery::readNotes(run).size(), size_t(1));
        QCOMPARE(hardware().setStreamLevel(StreamIndex(index), {}), AudioStatus::Ok);
        QVERIFY(StreamRecovery::readNotes(run).empty());

        QCOMPARE(hardware().setStreamLevel(StreamIndex(index), {0.2f, true}), AudioStatus::Ok);
        QCOMPARE(StreamRecovery::readNotes(run),
                 (std::map<StreamIndex, pid_t>{{StreamIndex(index), pid_t(QCoreApplication::applicationPid())}}));
        // A note whose process no longer owns the stream is left alone.
        auto notes = StreamRecovery::readNotes(run);
        // Adds a note for an index that isn't open, owned by pid 1, so the run now has two notes
        // of which one matches a live stream.
        notes[StreamIndex(index + 1000)] = 1;
        StreamRecovery::writeNotes(run, notes);

        // The count covers only streams really put back: 1 of the 2 notes. Both notes are gone
        // afterwards, including the one that was passed over.
        QCOMPARE(StreamRecovery::restoreRun(run), 1);
        const QString input
            = m_pulse->sinkInputOfProcess(QCoreApplication::applicationPid()).value_or(QString());
        QCOMPARE(PrivatePulse::channelPercents(input), (QList<int>{100, 100}));
        QVERIFY(!PrivatePulse::isMuted(input));
        QVERIFY(StreamRecovery::readNotes(run).empty());
    }

    // Covers the life of a capture sink: it's hidden from outputs(), still works as a target for
    // moveStream(), and is removed by removeStaleTaps(). The headphones sink stays loaded, so
    // later tests can't assume that speakers is the only output.
    void moveStreamAndStaleCaptureSinks()
    {
        QVERIFY(m_pulse->pactl({"load-module", "module-null-sink", "sink_name=tessermoor_tap_0A0B"}));
        QVERIFY(m_pulse->pactl({"load-module", "module-null-sink", "sink_name=headphones"}));
        QProcess player;
        player.start("paplay", {m_tone});
        QVERIFY(player.waitForStarted());
        const auto stop = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(streamOf(hardware(), player.processId()), 15000);
        const StreamIndex index = streamOf(hardware(), player.processId())->index;
        QTRY_COMPARE_WITH_TIMEOUT(hardware().outputs().size(), size_t(2), 15000); // the capture sink is none

        // Each move is confirmed on the server through sinkOfProcess(). The mirror is checked
        // separately below because it learns of the move from a later report.
        QCOMPARE(hardware().moveStream(index, "headphones"), AudioStatus::Ok);
        QTRY_COMPARE_WITH_TIMEOUT(m_pulse->sinkOfProcess(player.processId()), QStringLiteral("headphones"), 15000);
        QCOMPARE(hardware().moveStream(index, "tessermoor_tap_0A0B"), AudioStatus::Ok);
        QTRY_COMPARE_WITH_TIMEOUT(m_pulse->sinkOfProcess(player.processId()),
                                  QStringLiteral("tessermoor_tap_0A0B"), 15000);
        // A stream on a capture sink still names it as its output, although outputs() doesn't list
        // that sink.
        QTRY_COMPARE_WITH_TIMEOUT(streamOf(hardware(), player.processId())->output,
                                  QStringLiteral("tessermoor_tap_0A0B"), 15000);

        // An earlier version's capture sink goes, and its streams go back to the output.
        QCOMPARE(hardware().removeStaleTaps(), 1);
        QVERIFY(m_pulse->sinkNames("tessermoor_tap_").isEmpty());
        // The stream lands on the default sink, speakers, and not on headphones, where it played
        // before the capture sink.
        QTRY_COMPARE_WITH_TIMEOUT(m_pulse->sinkOfProcess(player.processId()), QStringLiteral("speakers"), 15000);
    }

    // A meter reads what is heard: the tone's peak after the stream's volume.
    void metersMeasureOnlyMeteredStreams()
    {
        QProcess player;
        player.start("paplay", {m_tone});
        QVERIFY(player.waitForStarted());
        // Also ends the metering, so that no peaks are gathered for later tests if a check fails
        // halfway.
        const auto stop = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
            hardware().setMeteredStreams({});
        });
        QTRY_VERIFY_WITH_TIMEOUT(streamOf(hardware(), player.processId()), 15000);
        const StreamIndex index = streamOf(hardware(), player.processId())->index;
        // The server may remember a level an earlier test gave the player.
        QCOMPARE(hardware().setStreamLevel(index, {}), AudioStatus::Ok);
        // Gives a meter that shouldn't exist time to deliver something, as an empty result right
        // away would prove little.
        QTest::qWait(300);
        QVERIFY(hardware().takePeaks().empty());

        hardware().setMeteredStreams({index});
        // Counts the recording streams on the server. pactl prints one line for each in short
        // form, so the number of line breaks is the number of streams.
        const auto meterStreams = [&] {
            return m_pulse->pactl({"list", "short", "source-outputs"}).value_or(QString()).count('\n');
        };
        QTRY_COMPARE_WITH_TIMEOUT(meterStreams(), 1, 15000);
        // Keeps the highest peak over all retries, since one reading may cover too little of the
        // tone to reach its peak.
        float peak = 0;
        QTRY_VERIFY_WITH_TIMEOUT((peak = std::max(peak, hardware().takePeaks()[index])) > 0.25f, 15000);
        QVERIFY2(peak < 0.35f, qPrintable(QString::number(peak))); // the tone peaks at 0.3

        QCOMPARE(hardware().setStreamLevel(index, {0.5f, false}), AudioStatus::Ok);
        QTest::qWait(300);
        // Throws away peaks gathered before the new volume took hold. One left from full volume,
        // about 0.3, would drown the much lower value measured next.
        hardware().takePeaks();
        float lowered = 0;
        // Ten readings 100 ms apart cover about a second of the tone, and the highest one counts.
        for (int tick = 0; tick < 10; ++tick) {
            QTest::qWait(100);
            lowered = std::max(lowered, hardware().takePeaks()[index]);
        }
        // PulseAudio's volume scale is cubic, so half volume multiplies samples by 0.5³ = 0.125.
        // The 0.3 tone should then peak at 0.0375, and 0.0275 to 0.0475 passes.
        QVERIFY2(qAbs(lowered - 0.3f * 0.125f) < 0.01f, qPrintable(QString::number(lowered)));

        hardware().setMeteredStreams({});
        // Ending the metering has to close the recording stream on the server as well, not just
        // stop the peaks from being handed out.
        QTRY_COMPARE_WITH_TIMEOUT(meterStreams(), 0, 15000);
    }

    // The stream is opened here but listed by a child process, and a corked stream has to show as
    // idle there instead of vanishing from the dump.
    void corkedStreamIsIdle()
    {
        CorkedStreams stream;
        QVERIFY(stream.open() >= 0);
        const QString id = "path:" + QCoreApplication::applicationFilePath();
        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT((lines = linesFor(dumpAudio().output, id)).size() == 1, 10000);
        QVERIFY2(lines[0].startsWith("idle\ttests_pulse_hardware\t"), qPrintable(lines[0]));
    }

    // With no server the connection fails at once. With the listening socket it succeeds but no
    // reply ever comes, so only a time limit can end the attempt.
    void unreachableServerPrintsNothing_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("no server") << false;
        QTest::newRow("server that never answers") << true;
    }

    void unreachableServerPrintsNothing()
    {
        QFETCH(bool, listening);
        QTemporaryDir runtime;
        QDir(runtime.path()).mkpath("pulse");
        QLocalServer silent;
        if (listening)
            QVERIFY(silent.listen(runtime.path() + "/pulse/native"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // libpulse looks for its socket at pulse/native below this directory, which is where the
        // silent server listens. PULSE_SERVER would take precedence over it, so it's removed next.
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.remove("PULSE_SERVER");
        QElapsedTimer clock;
        clock.start();
        const DumpResult result = dumpAudio(environment);
        QVERIFY(result.finished);
        // An unreachable server isn't an error for the dump: it exits with 0 and prints nothing.
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QString());
        // Its connection attempt gives up after 3 s where libpulse alone
        // would wait for an answer for ever; a slow start (a sanitized build
        // on a busy machine) adds a few seconds.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    }

    // The spaces around each percentage keep " 50% " from matching inside "150%".
    void volumeAndMuteReachTheServer_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<QString>("percent");
        QTest::newRow("half") << 0.5f << " 50% ";
        QTest::newRow("quarter") << 0.25f << " 25% ";
        QTest::newRow("clamped above one") << 1.7f << " 100% ";
    }

    void volumeAndMuteReachTheServer()
    {
        QFETCH(float, volume);
        QFETCH(QString, percent);
        QCOMPARE(hardware().setOutputVolume("speakers", volume), AudioStatus::Ok);
        const QString reported = m_pulse->pactl({"get-sink-volume", "speakers"}).value_or(QString());
        QVERIFY2(reported.count(percent) == 2, qPrintable(reported)); // both channels
        // Compared directly because 0.5, 0.25 and 1.0 are whole volume steps (32768, 16384 and
        // 65536). No wait comes before it, so the mirror must already hold the new value when the
        // setter returns.
        QCOMPARE(hardware().defaultOutput()->volume, std::min(volume, 1.0f));

        QCOMPARE(hardware().setOutputMuted("speakers", true), AudioStatus::Ok);
        QCOMPARE(m_pulse->pactl({"get-sink-mute", "speakers"}), QStringLiteral("Mute: yes\n"));
        QVERIFY(hardware().defaultOutput()->muted);
        QCOMPARE(hardware().setOutputMuted("speakers", false), AudioStatus::Ok);
        QCOMPARE(m_pulse->pactl({"get-sink-mute", "speakers"}), QStringLiteral("Mute: no\n"));
        QVERIFY(!hardware().defaultOutput()->muted);
    }

    // Both rows start from 40 % left and 80 % right, an average of 0.6. Going to 0.3 halves both,
    // giving 20 and 40. Going to 1.0 would need 67 and 133, so the louder channel stops at 100 and
    // the left one keeps its ratio at 50.
    void mainVolumeKeepsTheBalance_data()
    {
        QTest::addColumn<float>("volume");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("lowered") << 0.3f << 20 << 40;
        QTest::newRow("loudest stops at full") << 1.0f << 50 << 100;
    }

    void mainVolumeKeepsTheBalance()
    {
        QFETCH(float, volume);
        QFETCH(int, left);
        QFETCH(int, right);
        // Puts both channels back to full, so the uneven balance doesn't reach later tests.
        const auto restore = qScopeGuard([&] { m_pulse->pactl({"set-sink-volume", "speakers", "100%"}); });
        QVERIFY(m_pulse->pactl({"set-sink-volume", "speakers", "40%", "80%"}));
        // An output's volume is the average of its channels, (40 + 80) / 2 = 60 %. The mirror has
        // to show it before the next write is tried.
        QTRY_VERIFY(qAbs(hardware().defaultOutput()->volume - 0.6f) < 0.01f);

        QCOMPARE(hardware().setOutputVolume("speakers", volume), AudioStatus::Ok);
        const QString reported = m_pulse->pactl({"get-sink-volume", "speakers"}).value_or(QString());
        const QRegularExpression channels(
            QStringLiteral("front-left: \\d+ / +%1% .*front-right: \\d+ / +%2% ").arg(left).arg(right));
        QVERIFY2(channels.match(reported).hasMatch(), qPrintable(reported));
        // The result is the average really reached, not the one asked for: 0.30 in the first row,
        // but (50 + 100) / 200 = 0.75 in the second.
        QVERIFY(qAbs(hardware().defaultOutput()->volume - (left + right) / 200.0f) < 0.01f);
    }

    void serverChangesReachListeners()
    {
        // Written by the listener and read here without a lock, which works only as long as
        // reports arrive on the main thread. onMainThread records whether they did.
        std::vector<unsigned> reports;
        bool onMainThread = true;
        const AudioListenerID listener = hardware().addListener([&](unsigned changes) {
            reports.push_back(changes);
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        });
        QVERIFY(listener != 0);
        // The listener captures this frame, so it goes even when a check fails.
        auto remove = qScopeGuard([&] { hardware().removeListener(listener); });
        // Each report is a set of AudioChange bits, so one report can carry several kinds of
        // change. This asks whether any report so far had the given bit.
        const auto reported = [&](unsigned change) {
            return std::any_of(reports.begin(), reports.end(), [&](unsigned changes) { return changes & change; });
        };

        // A report of an earlier test's change may still be on its way, so
        // wait for the report that comes with the new volume.
        QVERIFY(m_pulse->pactl({"set-sink-volume", "speakers", "30%"}));
        QTRY_VERIFY_WITH_TIMEOUT(reported(AudioChange::Outputs) && qAbs(hardware().defaultOutput()->volume - 0.3f) < 0.01f,
                                 15000);
        QVERIFY(onMainThread);
        // A new volume on the default output isn't a change of which output is the default.
        QVERIFY(!reported(AudioChange::DefaultOutput));

        QVERIFY(m_pulse->pactl({"load-module", "module-null-sink", "sink_name=other"}));
        QVERIFY(m_pulse->pactl({"set-default-sink", "other"}));
        // The report and the mirror are both waited for, and the default output is checked for
        // presence before its name is read.
        QTRY_VERIFY_WITH_TIMEOUT(reported(AudioChange::DefaultOutput) && hardware().defaultOutput()
                                     && hardware().defaultOutput()->name == QStringLiteral("other"),
                                 15000);

        CorkedStreams streams;
        QVERIFY(streams.open() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(reported(AudioChange::Streams), 15000);

        // A listener removed after a change was reported, but before the
        // report reached the main thread, stays quiet.
        reports.clear();
        QVERIFY(m_pulse->pactl({"set-sink-volume", "speakers", "40%"}));
        // QTRY_VERIFY would run the event loop and deliver the report while the listener is still
        // there. This wait leaves the report queued.
        QVERIFY(waitWithoutEvents([&] {
            const auto outputs = hardware().outputs();
            return std::any_of(outputs.begin(), outputs.end(), [](const AudioOutput& output) {
                return output.name == QStringLiteral("speakers") && qAbs(output.volume - 0.4f) < 0.01f;
            });
        }));
        QThread::msleep(100); // the report is posted just after the mirror changed
        hardware().removeListener(listener);
        // The listener is already gone, so the guard mustn't remove it a second time.
        remove.dismiss();
        // Delivers the queued report now, after the removal, and the listener must not see it.
        QCoreApplication::processEvents();
        QVERIFY(reports.empty());
        // Puts the default back, as the sink "other" stays loaded.
        QVERIFY(m_pulse->pactl({"set-default-sink", "speakers"}));
    }

    // Has to stay last, because it shuts down the server that all the other tests use. The same
    // hardware object lives through the loss and must find the new server by itself.
    void serverGoingAwayAndBack()
    {
        // Makes sure there's a live connection to lose, also when this test is run alone.
        QVERIFY(hardware().defaultOutput());
        // Set up before the shutdown so that the first message about the loss is counted.
        LogCapture log(lcAudio());
        m_pulse->shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(!hardware().defaultOutput(), 15000);
        QVERIFY(!hardware().isConnected());
        QVERIFY(hardware().streams().empty());
        // Nothing to write to; must not hang.
        QCOMPARE(hardware().setOutputVolume("speakers", 0.5f), AudioStatus::NoSuchObject);
        // The two calls fail differently: the volume call finds no output named speakers, as the
        // mirror was emptied, while the move reports that there's no server to ask.
        QCOMPARE(hardware().moveStream(1, "speakers"), AudioStatus::Unavailable);
        // It tries again every second; the log says it once.
        QTest::qWait(3500);
        QCOMPARE(log.count(QStringLiteral("sound server: connection lost")), 1);
        // One warning is for the lost connection and one for the move. The refused volume change
        // adds none.
        QCOMPARE(log.warnings().size(), 2); // and the move once

        m_pulse = std::make_unique<PrivatePulse>();
        QVERIFY(m_pulse->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(hardware().defaultOutput().has_value(), 20000);
        QCOMPARE(hardware().defaultOutput()->name, QStringLiteral("speakers"));
    }
private:
    // Creates the hardware object on first use and keeps it for the rest of the run. Any test can
    // therefore run alone, and the connection is made only after initTestCase() has started the
    // server.
    PulseAudioHardware& hardware()
    {
        if (!m_hardware)
            m_hardware = std::make_unique<PulseAudioHardware>();
        return *m_hardware;
    }

    // Members are destroyed in reverse order, so even without cleanupTestCase() the hardware
    // object goes before the server, and the folder with the tone file goes last.
    QTemporaryDir m_folder;
    std::unique_ptr<PrivatePulse> m_pulse;
    std::unique_ptr<PulseAudioHardware> m_hardware;
    QString m_tone;
};

TESSERMOOR_TEST_MAIN(PulseHardwareTests)
#include "PulseHardwareTests.moc"
