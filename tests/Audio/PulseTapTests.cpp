// AppTap on a private PulseAudio daemon: what the listener hears on
// "speakers.monitor" while a paplay tone is tapped.
#include "Audio/AppTap.h"
#include "Audio/AudioObjects.h"
#include "platform/linux/PulseAudioHardware.h"
#include "support/CorkedStreams.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

using namespace AudioCodes;

namespace {

constexpr double tonePeak = 0.5;
// Absolute, not relative: 0.25 accepts about 0.22 to 0.28. That keeps the levels used here, 0,
// 0.25 and 0.5, clearly apart.
constexpr double tolerance = 0.03;
constexpr int deadlineMs = 8000;

bool near(double value, double expected)
{
    return std::fabs(value - expected) <= tolerance;
}

// Polls `condition` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, int timeoutMs = deadlineMs)
{
    // The condition is checked before the deadline, so it runs at least once, and a slow condition
    // can overrun the timeout. The sleep handles no Qt events; a condition that depends on events
    // of this thread has to process them itself.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

// One private daemon serves all tests, while the connection to it is made anew for each. Most
// tests start a player on the speakers, tap it, and then ask the server where the streams are and
// how loud they sound. State changed on the server outlives a test, so whatever the cleanup does
// not undo has to be restored by the test itself.
class PulseTapTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_pulse.isRunning());
        // As on a desktop: the server sends a new stream where the last one
        // with its media role or application name was moved.
        m_streamRestore = m_pulse.pactl({"load-module", "module-stream-restore"}).has_value();
        m_tone = PrivatePulse::writeTone(QDir::tempPath(), tonePeak, 60.0);
        QVERIFY(!m_tone.isEmpty());
    }

    void init()
    {
        // Runs before every test function and every data row, so no row sees what an earlier
        // connection had mirrored.
        m_hardware = std::make_unique<PulseAudioHardware>();
        QVERIFY(m_hardware->isConnected());
    }

    void cleanup()
    {
        m_hardware.reset();
        for (QProcess* player : {&m_player, &m_other}) {
            if (player->state() != QProcess::NotRunning) {
                player->kill();
                player->waitForFinished();
            }
        }
        // A failed check returns from its test early and may leave a sink loaded. Only names with
        // the tap prefix are listed, so the speakers stay for the next test.
        for (const QString& name : tapSinks())
            m_pulse.pactl({"unload-module", moduleOf(name)});
    }

    void tapPlaysTheApplicationAtItsGainAndStopRestoresIt()
    {
        const auto processes = startApplication();
        QVERIFY(!processes.empty());
        // Establishes the untapped level first; without it, a later match could not be put down to
        // the tap.
        QVERIFY(heardAt(tonePeak));

        const auto device = OutputDevice::current(*m_hardware);
        QVERIFY(device.has_value());
        // The tone peaks at 0.5, so a gain of 0.5 must bring 0.5 × 0.5 = 0.25 to the speakers.
        AppTap tap(*m_hardware, processes, *device, 0.5f, QStringLiteral("Tone"));

        // Checked without polling: the sink has to exist by the time the constructor returns.
        QCOMPARE(tapSinks().size(), 1);
        const QString sink = tapSinks().first();
        QVERIFY(QRegularExpression("^tessermoor_tap_[0-9A-F-]{36}$").match(sink).hasMatch());
        QVERIFY(m_pulse.pactl({"list", "sinks"})->contains("Description: Tessermoor Tone"));
        // The application plays only into its tap; what reaches the speakers
        // is the one stream the tap plays.
        QCOMPARE(inputsOn(sink), 1);
        QCOMPARE(inputsOn("speakers"), 1);
        // The tap sink still carries the full 0.5, which shows that the gain is applied after it,
        // on the way to the speakers.
        QVERIFY(heardAt(tonePeak, sink + ".monitor"));
        QVERIFY(heardAt(0.25));
        QVERIFY2(eventually([&] { return near(tap.state().blockPeak.load(), 0.25); }),
                 qPrintable(QString::number(tap.state().blockPeak.load())));

        // The gain is changed on the running tap. Silence must then be exactly 0 in the tap's own
        // peak, while the recorded level is allowed the usual tolerance.
        tap.state().targetGain = 0.0f;
        QVERIFY(heardAt(0.0));
        QVERIFY(eventually([&] { return tap.state().blockPeak.load() == 0.0f; }));

        tap.state().targetGain = 1.0f;
        QVERIFY(eventually([&] { return near(tap.state().blockPeak.load(), tonePeak); }));

        // The sink must be gone as soon as the call returns. The single input left on the speakers
        // is the application itself, heard again at its full level.
        tap.stop();
        QVERIFY(tapSinks().isEmpty());
        QCOMPARE(inputsOn("speakers"), 1);
        QVERIFY(heardAt(tonePeak));
    }

    void newStreamsOfATappedProcessGoIntoTheTap()
    {
        // Here the test process is the tapped application, which lets it open a further stream
        // while the tap is running.
        CorkedStreams own;
        QVERIFY(own.open() >= 0);
        std::vector<AudioObjectID> processes;
        QVERIFY(eventually([&] { return !(processes = processesOf(QCoreApplication::applicationPid())).empty(); }));
        const auto device = OutputDevice::current(*m_hardware);
        QVERIFY(device.has_value());
        // Quotes and backslashes in the name cannot reach the module's arguments.
        AppTap tap(*m_hardware, processes, *device, 0.5f, QStringLiteral("Self \"it's\" \\ x"));
        const QString sink = tapSinks().value(0);
        // The quotes, the apostrophe and the backslash are dropped. The two spaces that stood
        // around the backslash remain, hence the double space before "x".
        QVERIFY(m_pulse.pactl({"list", "sinks"})->contains("Description: Tessermoor Self its  x\n"));
        QCOMPARE(inputsOn(sink), 1);

        const int later = own.open();
        QVERIFY(later >= 0);
        // The stream was opened after the tap was made and is moved afterwards, so its place has
        // to be polled. After the stop it must return to the speakers like the earlier ones.
        QVERIFY(eventually([&] { return sinkOfInput(later) == sink; }));
        tap.stop();
        QVERIFY(eventually([&] { return sinkOfInput(later) == "speakers"; }));
    }

    // Three ways for a foreign stream to get into the tap sink; all of them have to end on the
    // speakers.
    void streamOfAnotherProcessLeavesTheTap_data()
    {
        QTest::addColumn<QString>("arrival");
        QTest::newRow("sent there by stream-restore") << "restored";
        QTest::newRow("started on the tap sink") << "started";
        QTest::newRow("moved into the tap sink") << "moved";
    }

    // Another process's stream in a tap sink would be heard at the tapped
    // application's gain; it goes to the output at its own level instead.
    void streamOfAnotherProcessLeavesTheTap()
    {
        QFETCH(QString, arrival);
        if (arrival == "restored" && !m_streamRestore)
            QSKIP("the server cannot load module-stream-restore");
        const auto processes = startApplication();
        QVERIFY(!processes.empty());
        const auto device = OutputDevice::current(*m_hardware);
        QVERIFY(device.has_value());
        // A gain of 0 silences the tapped player, so a tone on the speakers later in the test can
        // only come from the second one.
        AppTap tap(*m_hardware, processes, *device, 0.0f, QStringLiteral("Tone"));
        const QString sink = tapSinks().value(0);
        QVERIFY(eventually([&] { return inputsOn(sink) == 1; }));
        QVERIFY(heardAt(0.0));

        // A second instance of the same program: same name, other process.
        QStringList arguments{m_tone};
        // The "restored" row passes no device and leaves the choice to the server, which may pick
        // the tap sink because the program is the same.
        if (arrival == "started")
            arguments.prepend("--device=" + sink);
        else if (arrival == "moved")
            arguments.prepend("--device=speakers");
        m_other.start("paplay", arguments);
        QVERIFY(m_other.waitForStarted(3000));
        QString other;
        // The server lists the stream some time after the process has started, so this waits for
        // its first index and keeps it.
        QVERIFY(eventually([&] { return !(other = inputsOf(m_other.processId()).value(0)).isEmpty(); }));
        if (arrival == "moved")
            QVERIFY(m_pulse.pactl({"move-sink-input", other, sink}).has_value());

        QVERIFY(eventually([&] { return sinkOfInput(other.toInt()) == "speakers"; }));
        QVERIFY(heardAt(tonePeak));
        // The first player must stay where it is: streams are told apart by process, since both
        // share one program name.
        QCOMPARE(sinkOfInput(inputsOf(m_player.processId()).value(0).toInt()), sink);
        QCOMPARE(inputsOn(sink), 1);
        QVERIFY(heardAt(tonePeak, sink + ".monitor"));
    }

    void staleTapSinkIsRemovedAndTheApplicationHeardAgain()
    {
        const auto processes = startApplication();
        QVERIFY(!processes.empty());
        // What a run killed with -9 leaves behind: its tap sink, holding the application.
        const QString stale = QStringLiteral("tessermoor_tap_00000000-0000-0000-0000-00000000DEAD");
        QVERIFY(m_pulse.pactl({"load-module", "module-null-sink", "sink_name=" + stale}).has_value());
        // The move below needs the index of the player's stream, which is looked up by its process
        // id.
        const QString input = inputsOf(m_player.processId()).value(0);
        QVERIFY(!input.isEmpty());
        // PipeWire's session manager may still place the stream by its
        // target while it takes in the new sink, so the move is repeated
        // until the stream stays there.
        QVERIFY(eventually([&] {
            m_pulse.pactl({"move-sink-input", input, stale});
            return near(m_pulse.recordPeak(250), 0.0);
        }));

        // A new connection stands in for the next run of the program, which finds the sink already
        // there.
        m_hardware = std::make_unique<PulseAudioHardware>();
        QCOMPARE(m_hardware->removeStaleTaps(), 1);
        QVERIFY(tapSinks().isEmpty());
        QVERIFY(heardAt(tonePeak));
        // The return value counts the removed sinks, so a second call finds nothing more to do.
        QCOMPARE(m_hardware->removeStaleTaps(), 0);
    }

    // A server may make one of our tap sinks the default (on purpose, or as
    // PipeWire does when a new sink replaces its fallback "auto_null"): the
    // output device stays a real sink, or there is none.
    void tapSinkMadeTheDefaultIsNeverTheOutput()
    {
        const QString tap = QStringLiteral("tessermoor_tap_00000000-0000-0000-0000-00000000BEEF");
        QVERIFY(m_pulse.pactl({"load-module", "module-null-sink", "sink_name=" + tap}).has_value());
        // The request is repeated until the server reports the tap sink as its default. The line
        // break in the text compared makes sure the whole name matches.
        QVERIFY(eventually([&] {
            m_pulse.pactl({"set-default-sink", tap});
            return m_pulse.pactl({"info"}).value_or(QString()).contains("Default Sink: " + tap + '\n');
        }));
        // Replies come in order, so once the mirror has the later volume it
        // has the new default too.
        QVERIFY(m_pulse.pactl({"set-sink-volume", "speakers", "37%"}).has_value());
        const auto current = [&] { return OutputDevice::current(*m_hardware); };
        QVERIFY(eventually([&] { return current() && current()->volume(*m_hardware) < 0.5f; }));
        QCOMPARE(current()->uid, QStringLiteral("speakers"));
        // Volume and default sink belong to the shared daemon and are not reset by the cleanup, so
        // they are put back here, before the early return for other servers.
        QVERIFY(m_pulse.pactl({"set-sink-volume", "speakers", "100%"}).has_value());
        QVERIFY(m_pulse.pactl({"set-default-sink", "speakers"}).has_value());
        QVERIFY(m_pulse.pactl({"unload-module", moduleOf(tap)}).has_value());
        if (m_pulse.server() != PrivatePulse::Server::PipeWire)
            return;

        // PipeWire with no sink but its fallback: a tap sink replaces it as the default.
        const QString speakersModule = moduleOf(QStringLiteral("speakers"));
        QVERIFY(m_pulse.pactl({"unload-module", speakersModule}).has_value());
        // Runs on every way out of the test, including a failed check. Without it, later tests
        // would have no speakers to play on. It also waits until the connection reports them as
        // the output again.
        const auto restoreSpeakers = qScopeGuard([&] {
            m_pulse.pactl({"load-module", "module-null-sink", "sink_name=speakers", "format=float32le", "rate=48000",
                           "channels=2"});
            eventually([&] {
                m_pulse.pactl({"set-default-sink", "speakers"});
                return current() && current()->uid == QStringLiteral("speakers");
            });
        });
        QVERIFY(eventually([&] { return current() && current()->uid == QStringLiteral("auto_null"); }));
        QVERIFY(m_pulse.pactl({"load-module", "module-null-sink", "sink_name=" + tap}).has_value());
        QVERIFY(eventually(
            [&] { return m_pulse.pactl({"info"}).value_or(QString()).contains("Default Sink: " + tap + '\n'); }));
        // The only sink left is a tap sink, so the right answer is no output device at all.
        QVERIFY(eventually([&] { return !current(); }));
        QVERIFY(m_pulse.pactl({"unload-module", moduleOf(tap)}).has_value());
        QVERIFY(eventually([&] { return current() && current()->uid == QStringLiteral("auto_null"); }));
    }

    void tapOfAProcessWithoutStreamsFails()
    {
        const auto device = OutputDevice::current(*m_hardware);
        QVERIFY(device.has_value());
        try {
            // No process object has this id, so the constructor is expected to throw. If it does
            // not, the next line fails the test.
            AppTap tap(*m_hardware, {987654}, *device, 0.5f, QStringLiteral("Gone"));
            QFAIL("creation succeeded");
        } catch (const AudioTapError& error) {
            // Both forms show the same code: the characters "!obj" are the bytes 21 6F 62 6A, and
            // 0x216F626A is 560947818.
            QCOMPARE(error.description(), QStringLiteral("Create process tap failed (!obj (560947818))"));
        }
        QVERIFY(tapSinks().isEmpty());
    }

private:
    // Starts the tone player and returns its process objects once the server lists them.
    std::vector<AudioObjectID> startApplication()
    {
        m_player.start("paplay", {"--device=speakers", m_tone});
        if (!m_player.waitForStarted(3000))
            return {};
        std::vector<AudioObjectID> processes;
        // The result of the wait is not needed: on a timeout the list is still empty, and callers
        // check for that.
        eventually([&] { return !(processes = processesOf(m_player.processId())).empty(); });
        return processes;
    }

    std::vector<AudioObjectID> processesOf(qint64 pid)
    {
        std::vector<AudioObjectID> found;
        const auto all = AudioObjects::objectIDs(*m_hardware, systemObject, processObjectList, scopeGlobal);
        for (AudioObjectID process : all) {
            int32_t processPid = 0;
            // Set anew for each process, so every query starts with the full size of the pid.
            uint32_t size = sizeof processPid;
            // A process that cannot be queried is passed over, as it may have ended since the list
            // was read.
            if (m_hardware->getPropertyData(process, {processPID}, size, &processPid) == 0 && processPid == pid)
                found.push_back(process);
        }
        return found;
    }

    // Waits until the speakers carry `peak` (within the tolerance).
    bool heardAt(double peak, const QString& source = QStringLiteral("speakers.monitor"))
    {
        double last = -1;
        // One matching measurement is enough, so this shows that a level was reached, not that it
        // lasts. The latest value is kept for the warning.
        const bool heard = eventually([&] { return near(last = m_pulse.recordPeak(250, source), peak); });
        if (!heard)
            qWarning("heard %f on %s, expected %f", last, qPrintable(source), peak);
        return heard;
    }

    QStringList shortList(const QString& what)
    {
        // Gives one tab-separated line per object. A failed call counts as no lines.
        return m_pulse.pactl({"list", "short", what}).value_or(QString()).split('\n', Qt::SkipEmptyParts);
    }

    QStringList tapSinks()
    {
        QStringList names;
        for (const QString& line : shortList("sinks")) {
            const QString name = line.section('\t', 1, 1);
            if (name.startsWith("tessermoor_tap_"))
                names << name;
        }
        return names;
    }

    QString moduleOf(const QString& sink)
    {
        for (const QString& line : shortList("modules")) {
            // Finds the module by the argument it was loaded with and returns its index, the form
            // in which it can be unloaded. The text is searched for anywhere in the line, and the
            // first match wins.
            if (line.contains("sink_name=" + sink))
                return line.section('\t', 0, 0);
        }
        return {};
    }

    QString sinkIndex(const QString& name)
    {
        for (const QString& line : shortList("sinks")) {
            if (line.section('\t', 1, 1) == name)
                return line.section('\t', 0, 0);
        }
        return {};
    }

    QString sinkOfInput(int input)
    {
        for (const QString& line : shortList("sink-inputs")) {
            if (line.section('\t', 0, 0).toInt() != input)
                continue;
            // A stream line names its sink only by index, so a second listing turns that into a
            // name: input 7 on sink 3 gives the name in the line starting with 3. The result is
            // empty if either is missing.
            const QString index = line.section('\t', 1, 1);
            for (const QString& sink : shortList("sinks")) {
                if (sink.section('\t', 0, 0) == index)
                    return sink.section('\t', 1, 1);
            }
        }
        return {};
    }

    int inputsOn(const QString& sink)
    {
        const QString index = sinkIndex(sink);
        int count = 0;
        for (const QString& line : shortList("sink-inputs"))
            count += !index.isEmpty() && line.section('\t', 1, 1) == index;
        return count;
    }

    // Sink inputs whose owner is `pid`.
    QStringList inputsOf(qint64 pid)
    {
        QStringList inputs;
        const QString details = m_pulse.pactl({"list", "sink-inputs"}).value_or(QString());
        // The short listing has no process id, so the long one is cut at each heading, which
        // leaves the stream's index at the start of its block.
        for (const QString& block : details.split("Sink Input #", Qt::SkipEmptyParts)) {
            // The closing quote is part of the search, so pid 12 does not match 123.
            if (block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
                inputs << block.section('\n', 0, 0).trimmed();
        }
        return inputs;
    }

    // Declared first and so destroyed last: the daemon outlives the players and the connection.
    PrivatePulse m_pulse;
    QString m_tone;
    QProcess m_player;
    QProcess m_other;
    bool m_streamRestore = false;
    std::unique_ptr<PulseAudioHardware> m_hardware;
};

TESSERMOOR_TEST_MAIN(PulseTapTests)
#include "PulseTapTests.moc"
