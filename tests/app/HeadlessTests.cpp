/*
 * Runs the real program without a display against a private sound server and checks that
 * applications it turned down are back at full level once it ends, whether by a signal it handles,
 * by SIGKILL or with five streams lowered at once. Levels are checked twice: as the volume the
 * server reports for a stream, and as the amplitude in a recording. The first two tests share
 * startLoweredPlayer(), which brings up a player at half volume, and heardAtFullLevel(), which
 * confirms the recovery. The third sets its levels through the program's hub. The helpers in
 * between read /proc, the program's own audio dump and the recordings.
 */
#include "Foundation/Preferences.h"
#include "support/ChildProcesses.h"
#include "support/HeadlessProgram.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <complex>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// `tessermoor --headless` against a private PulseAudio daemon with a tone
// played by paplay as the application, stopped by a signal.
class HeadlessTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signalRestoresEveryStreamAndExitsCleanly_data();
    void signalRestoresEveryStreamAndExitsCleanly();
    void killedProgramLeavesNoApplicationSilent();
    void stopWithFiveTurnedDownLeavesEveryApplicationAudible();

private:
    // Everything one test needs, in an order that matters: members are destroyed from last to
    // first, so the processes go before the sound server they use and the folder with the tone.
    struct Run {
        QTemporaryDir folder;
        PrivatePulse pulse;
        QProcess player;
        QProcess headless;
        // Process id of the guardian, 0 until startLoweredPlayer() has found it.
        qint64 guardian = 0;
        ~Run()
        {
            // Runs also when a check fails halfway and the test returns early, so neither process
            // outlives its test. Waiting after each kill lets the child be reaped before its
            // QProcess is destroyed.
            headless.kill();
            headless.waitForFinished();
            player.kill();
            player.waitForFinished();
        }
    };
    void startLoweredPlayer(Run& run);
    void heardAtFullLevel(const Run& run);
};

using ChildProcesses::childWith;
using ChildProcesses::hasEnded;

namespace {

// What a /proc/<pid>/fd entry points at ("pipe:[…]" for a pipe).
QByteArray linkTarget(const QString& path)
{
    char target[256];
    // readlink() writes no terminating zero, so the array is built from the returned length. A
    // failure gives -1 and so an empty result, for example when the process has gone.
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

// The descriptors of `pid` open on the pipe that is `otherPid`'s standard input.
QList<int> descriptorsOnStdinPipe(qint64 pid, qint64 otherPid)
{
    // Both ends of a pipe show the same "pipe:[number]" target, so the writing end in one process
    // can be found by comparing it with descriptor 0 of the other.
    const QByteArray pipe = linkTarget(QStringLiteral("/proc/%1/fd/0").arg(otherPid));
    QList<int> fds;
    if (!pipe.startsWith("pipe:"))
        return fds;
    // QDir::System is needed because entries that lead to pipes and sockets do not count as
    // regular files and would be left out.
    for (QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::Files | QDir::System); it.hasNext();) {
        const QString entry = it.next();
        if (linkTarget(entry) == pipe)
            fds << QFileInfo(entry).fileName().toInt();
    }
    return fds;
}

// Tells whether the descriptor closes when the process executes another program. The kernel prints
// the open flags in octal, hence base 8: in "flags: 02000001" the last digit is write-only and the
// 02000000 is O_CLOEXEC on common Linux platforms. A missing entry counts as false.
bool isCloseOnExec(qint64 pid, int fd)
{
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (line.startsWith("flags:"))
            return (line.mid(6).trimmed().toLongLong(nullptr, 8) & O_CLOEXEC) != 0;
    }
    return false;
}

// The player's application id as `tessermoor --dump-audio` reports it.
QString playerID()
{
    QProcess dump;
    dump.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--dump-audio")});
    if (!dump.waitForFinished(10000))
        return {};
    // A line counts when it has exactly four fields split by tabs, begins with PLAY and names
    // paplay or pacat; its third field is the id. An empty result means that the stream is not
    // listed yet, and the caller asks again.
    for (const QString& line : QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4 && fields[0] == QStringLiteral("PLAY")
            && (fields[1] == QStringLiteral("paplay") || fields[1] == QStringLiteral("pacat")))
            return fields[2];
    }
    return {};
}

// Whether process `pid`'s stream is at `percent` on every channel, and muted.
bool streamAt(const PrivatePulse& pulse, qint64 pid, int percent, bool muted = false)
{
    const auto input = pulse.sinkInputOfProcess(pid);
    if (!input)
        return false;
    const auto percents = PrivatePulse::channelPercents(*input);
    // The check for an empty list matters because all_of() is true for no elements, and a stream
    // without channel values would then pass at any percentage.
    return percents && !percents->isEmpty()
        && std::all_of(percents->begin(), percents->end(), [percent](int value) { return value == percent; })
        && PrivatePulse::isMuted(*input) == muted;
}

// The amplitude of the sine at `frequency` in the left channel of a
// recording (one bin of its discrete Fourier transform).
double toneLevel(const std::vector<float>& stereo, double frequency)
{
    // Samples alternate between left and right, so there are half as many frames as values, and
    // the left one of frame i is at 2 * i.
    const size_t frames = stereo.size() / 2;
    // No recording gives -1, which cannot be mistaken for silence at 0.
    if (frames == 0)
        return -1;
    std::complex<double> sum;
    for (size_t i = 0; i < frames; ++i)
        sum += double(stereo[2 * i]) * std::polar(1.0, -2 * M_PI * frequency * double(i) / 48000.0);
    // A sine of amplitude A over whole cycles adds up to A * frames / 2, and doubling and dividing
    // by the frames gives A back. For 0.1 over 19200 frames the sum is 960, and 2 * 960 / 19200 is
    // 0.1.
    return 2 * std::abs(sum) / double(frames);
}

} // namespace

// A paplay tone at peak 0.5 that an earlier run lowered to half, and
// `tessermoor --headless` playing it at that level.
void HeadlessTests::startLoweredPlayer(Run& run)
{
    QVERIFY(run.pulse.isRunning());
    // The tone has to play first, because the player's id comes from its running stream and the
    // saved level is stored under that id.
    run.player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(run.folder.path(), 0.5, 60.0)});
    QVERIFY(run.player.waitForStarted());
    QString id;
    QTRY_VERIFY_WITH_TIMEOUT(!(id = playerID()).isEmpty(), 15000);
    // Written before the program starts, so that the program finds the level at its start and
    // applies it by itself: "v" 0.5 shows up below as 50 percent, and "m" false as not muted.
    Preferences(Preferences::defaultFilePath())
        .setValue(QStringLiteral("appLevels"), QVariantMap{{id, QVariantMap{{"v", 0.5f}, {"m", false}}}});

    run.headless.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--headless")});
    QVERIFY(run.headless.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(run.pulse, run.player.processId(), 50), 15000);
    // Half on the servers' cubic volume curve: an eighth of the amplitude.
    double lowered = 0;
    // The tone's peak of 0.5 times 0.5 * 0.5 * 0.5 is 0.0625. The last measured value is kept in
    // `lowered` for the failure message.
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((lowered = run.pulse.recordPeak(300)) - 0.0625) < 0.005; }, 15000),
             qPrintable(QString::number(lowered)));
    run.guardian = childWith(run.headless.processId(), "--crash-guardian");
    QVERIFY(run.guardian > 0);
}

void HeadlessTests::heardAtFullLevel(const Run& run)
{
    // Checked once without waiting, so the callers have to make sure that the volume is already
    // restored. Only the recorded sound gets time to follow.
    QVERIFY(streamAt(run.pulse, run.player.processId(), 100));
    double full = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((full = run.pulse.recordPeak(400)) - 0.5) < 0.05; }, 15000),
             qPrintable(QString::number(full)));
}

void HeadlessTests::signalRestoresEveryStreamAndExitsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void HeadlessTests::signalRestoresEveryStreamAndExitsCleanly()
{
    QFETCH(int, signal);
    Run run;
    startLoweredPlayer(run);
    // A failed check inside the helper returns from the helper alone, so the test has to ask and
    // stop here itself.
    if (QTest::currentTestFailed())
        return;
    // Only the program holds the guardian's pipe, and no child it starts inherits it.
    const QList<int> held = descriptorsOnStdinPipe(run.headless.processId(), run.guardian);
    // A second holder of the pipe would keep it open after the program's death, and the guardian
    // would not see its input end. The exact count also ensures that held[0] exists.
    QCOMPARE(held.size(), 1);
    QVERIFY(isCloseOnExec(run.headless.processId(), held[0]));

    QCOMPARE(::kill(pid_t(run.headless.processId()), signal), 0);
    QVERIFY(run.headless.waitForFinished(10000));
    // A normal exit with code 0 shows that the program handled the signal, since the default
    // action would have ended it as a crash.
    QCOMPARE(run.headless.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.headless.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(run.headless.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY(lines.filter(QStringLiteral("started alerts inbox")).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("started mixer engine")).size() == 1);
    // The engine starts last and stops first, so the streams are restored before anything else stops.
    const auto lineOf = [&lines](const QString& start) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(start))
                return i;
        return qsizetype(-1);
    };
    QVERIFY(lineOf(QStringLiteral("started local hub")) >= 0);
    QVERIFY(lineOf(QStringLiteral("started local hub")) < lineOf(QStringLiteral("started mixer engine")));
    QVERIFY(lineOf(QStringLiteral("stopped mixer engine")) >= 0);
    QVERIFY(lineOf(QStringLiteral("stopped mixer engine")) < lineOf(QStringLiteral("stopped local hub")));
    QCOMPARE(lineOf(QStringLiteral("started clipboard history")), -1); // no display
    // The guardian was told goodbye and waited for by the program itself.
    QVERIFY(lines.filter(QStringLiteral("stopped crash guardian")).size() == 1);
    // A process that has ended but was not waited for keeps its /proc entry, so a missing entry
    // means that it was reaped as well.
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(run.guardian)));
    heardAtFullLevel(run);
}

void HeadlessTests::killedProgramLeavesNoApplicationSilent()
{
    Run run;
    startLoweredPlayer(run);
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer recovery;
    // SIGKILL cannot be caught, so the program has no chance to restore anything and the volume
    // has to be brought back from outside it.
    QCOMPARE(::kill(pid_t(run.headless.processId()), SIGKILL), 0);
    recovery.start();
    QVERIFY(QTest::qWaitFor([&] { return streamAt(run.pulse, run.player.processId(), 100); }, 15000));
    // Runs from just after the kill to the poll that first saw 100 percent, so it includes up to
    // one polling step and the time of the query.
    const qint64 elapsed = recovery.elapsed();
    // The stream must also still be on its output and not have been moved by the recovery.
    QCOMPARE(run.pulse.sinkOfProcess(run.player.processId()), QStringLiteral("speakers"));
    std::printf("guardian recovery on %s: the player is back at 100 %% %lld ms after kill -9\n",
                qPrintable(PrivatePulse::serverName(run.pulse.server())), elapsed);
    std::fflush(stdout);
    QTRY_VERIFY(hasEnded(run.guardian));
    heardAtFullLevel(run);
}

void HeadlessTests::stopWithFiveTurnedDownLeavesEveryApplicationAudible()
{
    PrivatePulse pulse;
    QVERIFY(pulse.isRunning());
    // Five applications, each a copy of the player in a folder of its own,
    // each playing a tone of its own frequency (whole cycles in 400 ms).
    const std::vector<double> frequencies{300, 500, 700, 900, 1100};
    QTemporaryDir folder;
    std::vector<std::unique_ptr<QProcess>> players;
    // Declared after the folder and the list, so it runs before both are destroyed, also when a
    // check returns early.
    const auto stopPlayers = qScopeGuard([&] {
        for (const auto& player : players) {
            player->kill();
            player->waitForFinished();
        }
    });
    for (const double frequency : frequencies) {
        const QString place = folder.filePath(QString::number(frequency));
        QVERIFY(QDir().mkpath(place));
        const QString program = place + QStringLiteral("/paplay");
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("paplay")), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        players.push_back(std::make_unique<QProcess>());
        // At 0.1 each, the five tones add up to 0.5 at most, so their mix stays within full scale.
        players.back()->start(program, {PrivatePulse::writeTone(place, 0.1, 60.0, frequency)});
        QVERIFY(players.back()->waitForStarted());
    }
    const auto levels = [&] {
        // A failed recording becomes an empty one, for which toneLevel() gives -1, so allNear()
        // rejects it and the wait tries again.
        const std::vector<float> recording = pulse.record(400).value_or(std::vector<float>());
        QList<double> heard;
        for (const double frequency : frequencies)
            heard << std::round(toneLevel(recording, frequency) * 1000) / 1000;
        return heard;
    };
    const auto allNear = [](const QList<double>& heard, double level) {
        // The tolerance is 12 percent of the level. Around 0.0125 that is 0.0015, so both 0.012
        // and 0.013 pass, which the rounding to three decimals needs.
        return heard.size() == 5
            && std::all_of(heard.begin(), heard.end(), [level](double value) { return qAbs(value - level) < 0.12 * level; });
    };
    const auto text = [](const QList<double>& heard) {
        QStringList numbers;
        for (const double value : heard)
            numbers << QString::number(value);
        return numbers.join(QLatin1Char(' '));
    };
    QList<double> heard;
    // Confirms that all five are heard at full level before the program starts, as the reference
    // for the end.
    QVERIFY2(QTest::qWaitFor([&] { return allNear(heard = levels(), 0.1); }, 15000), qPrintable(text(heard)));

    QProcess headless;
    const auto hub = HeadlessProgram::start(headless);
    QVERIFY(hub);
    QJsonArray apps;
    // Asks the hub until it lists all five applications, since their ids are needed for the
    // requests.
    QTRY_COMPARE((apps = HeadlessProgram::apps(*hub)).size(), 5);
    for (const QJsonValue app : apps) {
        const QByteArray answer = HeadlessProgram::exchange(
            hub->port, HeadlessProgram::volumeRequest(hub->key, app[QLatin1String("id")].toString(), 0.5));
        QCOMPARE(HeadlessProgram::statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
    }
    // The answers only confirm the requests, so this waits until the server itself shows every
    // stream at 50 percent.
    QTRY_VERIFY(std::all_of(players.begin(), players.end(),
                            [&](const auto& player) { return streamAt(pulse, player->processId(), 50); }));
    // An eighth of the amplitude: half on the cubic volume curve.
    QVERIFY2(QTest::qWaitFor([&] { return allNear(heard = levels(), 0.0125); }, 15000), qPrintable(text(heard)));

    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(::kill(pid_t(headless.processId()), SIGTERM), 0);
    QVERIFY(headless.waitForFinished(10000));
    const qint64 stopMs = stopping.elapsed();
    qInfo("stopped with five streams turned down in %lld ms", stopMs);
    QCOMPARE(headless.exitCode(), 0);
    for (const auto& player : players)
        QVERIFY(streamAt(pulse, player->processId(), 100));
    // Every application is heard at full level again at once.
    QVERIFY2(QTest::qWaitFor([&] { return allNear(heard = levels(), 0.1); }, 1500), qPrintable(text(heard)));
    // Compared last, so a slow stop does not keep the checks of the levels from running.
    QVERIFY2(stopMs < 1000, qPrintable(QString::number(stopMs)));
}

TESSERMOOR_TEST_MAIN(HeadlessTests)
#include "HeadlessTests.moc"
