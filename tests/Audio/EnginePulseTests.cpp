#include "Audio/MixerEngine.h"
#include "Foundation/Preferences.h"
#include "Alerts/NotchInboxStore.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/PulseAudioHardware.h"
#include "support/FakeLoginItemService.h"
#include "support/FakePointerButtons.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWorkspace.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"
#include "support/ToneBlocks.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace {
constexpr double toneFrequency = 440;
} // namespace

// The engine on a real (private) sound server, with tones played by copies
// of paplay (each in a folder of its own, so each is an application of its
// own) standing in for applications.
class EnginePulseTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void turnedDownIsHeardOnTheVolumeCurveWithoutDips();
    void muteAndFullVolumeAreHeard();
    void outsideChangeShowsOnTheRow();
    void staysOnTheOutputItWasSentTo();
    void systemVolumeReachesTheServer();
    void serverVolumeChangeReachesTheEngine();
    void metersRunOnlyWhileShown();
    void stopPutsStreamsBackAndStartAppliesLevelsAgain();
    // These two end the server: they come last.
    void serverRestartAppliesLevelsAgain();
    void serverThatNeverReturnsLeavesAnEmptyList();

private:
    // Each player plays the same tone in a channel of its own, so a glitch
    // the two share (a late mixing cycle, a gap in the recording) shifts
    // both tones alike and shows in both or in neither.
    struct Player {
        QString program;
        PrivatePulse::Channels channel = PrivatePulse::Channels::Left;
        QProcess process;
    };
    void startEngine();
    void startPlayer(Player& player);
    QString idOf(const Player& player) const;
    const AudioApp* app(const Player& player) const;
    // The player's sink input as pactl reports it.
    QString sinkInput(const Player& player) const;
    int sinkInputIndex(const Player& player) const;
    bool streamAt(const Player& player, int percent, bool muted = false) const;
    // The median amplitude of each player's tone over `milliseconds`, and its dips.
    struct Heard {
        double amplitude = 0;
        int dips = 0;
    };
    std::vector<Heard> listen(int milliseconds) const;

    std::unique_ptr<PrivatePulse> m_pulse;
    std::unique_ptr<PulseAudioHardware> m_hardware;
    LinuxProcessInfo m_processes;
    QTemporaryDir m_folder;
    std::unique_ptr<Preferences> m_preferences;
    FakeSystemNotifications m_notifications;
    std::unique_ptr<NotchInboxStore> m_inbox;
    FakeLoginItemService m_loginItems;
    FakeWorkspace m_workspace;
    FakePointerButtons m_buttons;
    std::unique_ptr<MixerEngine> m_engine;
    Player m_players[2];
    std::vector<double> m_full; // each tone's amplitude at 100 %
};

void EnginePulseTests::initTestCase()
{
    m_pulse = std::make_unique<PrivatePulse>();
    QVERIFY(m_pulse->isRunning());
    m_hardware = std::make_unique<PulseAudioHardware>();
    QVERIFY(m_hardware->isConnected());
    m_preferences = std::make_unique<Preferences>(m_folder.filePath(QStringLiteral("prefs.conf")));
    m_inbox = std::make_unique<NotchInboxStore>(m_notifications);
    startEngine();

    const PrivatePulse::Channels channels[] = {PrivatePulse::Channels::Left, PrivatePulse::Channels::Right};
    for (int i = 0; i < 2; ++i) {
        const QString place = m_folder.filePath(QStringLiteral("player%1").arg(i));
        QVERIFY(QDir().mkpath(place));
        m_players[i].program = place + QStringLiteral("/paplay");
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("paplay")), m_players[i].program));
        QVERIFY(QFile::setPermissions(m_players[i].program, QFile::ReadOwner | QFile::ExeOwner));
        m_players[i].channel = channels[i];
        startPlayer(m_players[i]);
    }
    for (const Player& player : m_players)
        QTRY_VERIFY_WITH_TIMEOUT(app(player) && app(player)->isPlaying, 15000);
    for (const Heard& heard : listen(1000)) {
        QVERIFY2(qAbs(heard.amplitude - 0.5) < 0.02, qPrintable(QString::number(heard.amplitude)));
        m_full.push_back(heard.amplitude);
    }
}

void EnginePulseTests::startEngine()
{
    m_engine = std::make_unique<MixerEngine>(MixerEngine::Dependencies{
        m_hardware.get(), &m_processes, m_preferences.get(), m_inbox.get(), &m_workspace, &m_buttons});
    m_engine->start();
}

void EnginePulseTests::startPlayer(Player& player)
{
    // A second of the tone buffered on the server: a player that a loaded
    // machine leaves waiting for its turn (each alone) must not drop out,
    // while a fault in how the server applies the level still would.
    player.process.start(player.program, {QStringLiteral("--latency-msec=1000"),
                                          PrivatePulse::writeTone(QFileInfo(player.program).path(), 0.5, 120.0,
                                                                  toneFrequency, 0.0, player.channel)});
    QVERIFY(player.process.waitForStarted());
}

void EnginePulseTests::cleanupTestCase()
{
    if (m_engine)
        m_engine->stop();
    for (Player& player : m_players) {
        player.process.kill();
        player.process.waitForFinished();
    }
}

QString EnginePulseTests::idOf(const Player& player) const
{
    return QStringLiteral("path:") + player.program;
}

const AudioApp* EnginePulseTests::app(const Player& player) const
{
    for (const AudioApp& app : m_engine->apps())
        if (app.id == idOf(player))
            return &app;
    return nullptr;
}

QString EnginePulseTests::sinkInput(const Player& player) const
{
    return m_pulse->sinkInputOfProcess(player.process.processId()).value_or(QString());
}

int EnginePulseTests::sinkInputIndex(const Player& player) const
{
    bool ok = false;
    const int index = sinkInput(player).section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('#'), 1).toInt(&ok);
    return ok ? index : -1;
}

bool EnginePulseTests::streamAt(const Player& player, int percent, bool muted) const
{
    const QString input = sinkInput(player);
    return PrivatePulse::channelPercents(input) == QList<int>{percent, percent} && PrivatePulse::isMuted(input) == muted;
}

std::vector<EnginePulseTests::Heard> EnginePulseTests::listen(int milliseconds) const
{
    // The recording's first block holds the capture's own start (the server
    // may hand over silence before the first mixed cycle), which would
    // count as a dip of whichever tone it happens to cut deeper: it is
    // recorded on top and left out.
    const int startMs = int(ToneBlocks::blockFrames * 1000 / ToneBlocks::sampleRate);
    std::vector<float> recording = m_pulse->record(startMs + milliseconds).value_or(std::vector<float>());
    const size_t start = std::min(recording.size(), 2 * ToneBlocks::blockFrames);
    recording.erase(recording.begin(), recording.begin() + std::ptrdiff_t(start));
    std::vector<Heard> heard;
    for (const Player& player : m_players) {
        const auto blocks = ToneBlocks::blocks(recording, toneFrequency,
                                               player.channel == PrivatePulse::Channels::Left ? 0 : 1);
        heard.push_back({ToneBlocks::median(blocks), ToneBlocks::dips(blocks)});
    }
    return heard;
}

// 50 % is the stream's own volume at half the server's normal volume, which
// the servers' cubic curve makes an eighth of the amplitude; the server
// applies it as it mixes, so the tone is as steady as the untouched one.
void EnginePulseTests::turnedDownIsHeardOnTheVolumeCurveWithoutDips()
{
    Player& lowered = m_players[0];
    m_engine->applyVolume(0.5f, idOf(lowered));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(lowered, 50), 15000);
    QVERIFY(streamAt(m_players[1], 100));
    QTest::qWait(200); // the level reaches the recording
    // Whatever the machine's load costs the untouched player, the turned-down
    // one loses no more. The two are separate streams, so on a loaded machine
    // the server may miss a cycle of one and not the other: one dip of
    // difference is the server's luck. A busy machine can cost one stream a
    // few cycles in one stretch, so up to three stretches of 10 s are heard
    // and one must be as clean as the untouched tone; audio copied through a
    // second clock drops out several times in every one.
    std::vector<Heard> heard;
    for (int stretch = 1; stretch <= 3; ++stretch) {
        heard = listen(10000);
        std::printf("on %s over 10 s: turned down %.4f of full with %d dips, untouched %.4f with %d dips\n",
                    qPrintable(PrivatePulse::serverName(m_pulse->server())), heard[0].amplitude / m_full[0],
                    heard[0].dips, heard[1].amplitude / m_full[1], heard[1].dips);
        std::fflush(stdout);
        if (heard[0].dips <= heard[1].dips + 1)
            break;
    }
    QVERIFY2(qAbs(heard[0].amplitude / m_full[0] / 0.125 - 1) < 0.02, qPrintable(QString::number(heard[0].amplitude)));
    QVERIFY2(qAbs(heard[1].amplitude / m_full[1] - 1) < 0.02, qPrintable(QString::number(heard[1].amplitude)));
    QVERIFY2(heard[0].dips <= heard[1].dips + 1,
             qPrintable(QStringLiteral("%1 dips against %2").arg(heard[0].dips).arg(heard[1].dips)));
}

void EnginePulseTests::muteAndFullVolumeAreHeard()
{
    Player& player = m_players[0];
    m_engine->applyVolume(0.5f, idOf(player));
    m_engine->toggleMute(idOf(player));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 50, true), 15000);
    double muted = 1;
    QVERIFY2(QTest::qWaitFor([&] { return (muted = listen(300)[0].amplitude) < 0.001; }, 15000),
             qPrintable(QString::number(muted)));

    m_engine->applyVolume(1.0f, idOf(player));
    QVERIFY(!app(player)->isMuted);
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 100), 15000);
    double full = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((full = listen(400)[0].amplitude) - m_full[0]) < 0.01; }, 15000),
             qPrintable(QString::number(full)));
}

void EnginePulseTests::outsideChangeShowsOnTheRow()
{
    Player& player = m_players[1];
    QTRY_VERIFY_WITH_TIMEOUT(sinkInputIndex(player) >= 0, 15000);
    QVERIFY(m_pulse->pactl({QStringLiteral("set-sink-input-volume"), QString::number(sinkInputIndex(player)),
                            QStringLiteral("30%")}));
    QTRY_VERIFY_WITH_TIMEOUT(app(player) && qAbs(app(player)->volume - 0.3f) < 0.01f, 15000);
    QVERIFY(!app(player)->isMuted);
    QVERIFY(streamAt(player, 30)); // kept as the other mixer set it
    QVERIFY(m_pulse->pactl({QStringLiteral("set-sink-input-mute"), QString::number(sinkInputIndex(player)),
                            QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(app(player)->isMuted, 15000);
    m_engine->reset(idOf(player));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 100), 15000);
}

// "Play on" moves the application's stream, and nothing else the engine does
// moves it: it stays through level changes, and the server sends the
// application's next stream there too.
void EnginePulseTests::staysOnTheOutputItWasSentTo()
{
    Player& player = m_players[0];
    QVERIFY(m_pulse->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                            QStringLiteral("sink_name=headphones")}));
    QTRY_VERIFY_WITH_TIMEOUT(sinkInputIndex(player) >= 0, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->property("outputs").toList().size() == 2, 15000);
    m_engine->playOn(idOf(player), QStringLiteral("headphones"));
    QTRY_COMPARE_WITH_TIMEOUT(m_pulse->sinkOfProcess(player.process.processId()), QStringLiteral("headphones"), 15000);
    for (const float volume : {0.4f, 1.0f, 0.4f}) {
        m_engine->applyVolume(volume, idOf(player));
        QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, qRound(volume * 100)), 15000);
        QCOMPARE(m_pulse->sinkOfProcess(player.process.processId()), QStringLiteral("headphones"));
    }

    // The application starts again: its new stream goes where the user sent
    // it and is at its level.
    player.process.kill();
    player.process.waitForFinished();
    startPlayer(player);
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 40), 15000);
    QCOMPARE(m_pulse->sinkOfProcess(player.process.processId()), QStringLiteral("headphones"));
    QTRY_VERIFY_WITH_TIMEOUT(app(player) && app(player)->isPlaying
                                 && app(player)->streams == std::vector<StreamIndex>{StreamIndex(sinkInputIndex(player))},
                             15000);
    QCOMPARE(app(player)->volume, 0.4f);

    m_engine->playOn(idOf(player), QString()); // the system default again
    QTRY_COMPARE_WITH_TIMEOUT(m_pulse->sinkOfProcess(player.process.processId()), QStringLiteral("speakers"), 15000);
    m_engine->applyVolume(1.0f, idOf(player));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 100), 15000);
}

void EnginePulseTests::systemVolumeReachesTheServer()
{
    m_engine->applySystemVolume(0.3f);
    QCOMPARE(m_engine->systemVolume(), 0.3f);
    // Written from the audio-control queue, a moment later.
    QString reply;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     reply = m_pulse->pactl({QStringLiteral("get-sink-volume"), QStringLiteral("speakers")})
                                 .value_or(QString());
                     return reply.contains(QStringLiteral(" 30% "));
                 },
                 15000),
             qPrintable(reply));
}

void EnginePulseTests::serverVolumeChangeReachesTheEngine()
{
    QVERIFY(m_pulse->pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speakers"), QStringLiteral("70%")}));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_engine->systemVolume() - 0.7f) < 0.01f, 15000);
    QVERIFY(m_pulse->pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speakers"), QStringLiteral("100%")}));
}

// A meter stream for every playing stream while a view shows the meters,
// and none otherwise: the server does no metering work for a hidden view.
void EnginePulseTests::metersRunOnlyWhileShown()
{
    const auto count = [&](const QString& what) {
        return m_pulse->pactl({QStringLiteral("list"), QStringLiteral("short"), what}).value_or(QString()).count('\n');
    };
    const QString meterStreams = QStringLiteral("source-outputs");
    QTRY_VERIFY_WITH_TIMEOUT(app(m_players[0]) && app(m_players[0])->isPlaying && app(m_players[1])
                                 && app(m_players[1])->isPlaying,
                             15000);
    QCOMPARE(count(meterStreams), 0);
    m_engine->applyVolume(0.5f, idOf(m_players[0]));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(m_players[0], 50), 15000);

    m_engine->setMetersShown(true);
    QTRY_COMPARE_WITH_TIMEOUT(count(meterStreams), count(QStringLiteral("sink-inputs")), 15000);
    QCOMPARE(count(meterStreams), 2);
    // Each meter shows what is heard: the turned-down tone an eighth of the other.
    float meters[2] = {0, 0};
    const auto text = [&] { return QStringLiteral("%1 %2").arg(meters[0]).arg(meters[1]); };
    const auto moving = [&] {
        for (int i = 0; i < 2; ++i)
            meters[i] = std::max(meters[i], m_engine->meters().value(idOf(m_players[i])));
        return meters[0] > 0 && meters[1] > 0;
    };
    QVERIFY2(QTest::qWaitFor(moving, 15000), qPrintable(text()));
    QTest::qWait(500); // both meters reach their peak
    moving();
    QVERIFY2(qAbs(meters[0] / meters[1] - 0.125f) < 0.02f, qPrintable(text()));

    m_engine->setMetersShown(false);
    QTRY_COMPARE_WITH_TIMEOUT(count(meterStreams), 0, 15000);
    QTest::qWait(1000); // a stream the engine would wrongly start again shows by now
    QCOMPARE(count(meterStreams), 0);
    m_engine->applyVolume(1.0f, idOf(m_players[0]));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(m_players[0], 100), 15000);
}

void EnginePulseTests::stopPutsStreamsBackAndStartAppliesLevelsAgain()
{
    m_engine->applyVolume(0.5f, idOf(m_players[0]));
    m_engine->toggleMute(idOf(m_players[1]));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(m_players[0], 50) && streamAt(m_players[1], 100, true), 15000);

    m_engine->stop();
    QVERIFY(streamAt(m_players[0], 100));
    QVERIFY(streamAt(m_players[1], 100));

    startEngine();
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(m_players[0], 50) && streamAt(m_players[1], 100, true), 15000);
    m_engine->toggleMute(idOf(m_players[1]));
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(m_players[1], 100), 15000);
}

void EnginePulseTests::serverRestartAppliesLevelsAgain()
{
    Player& player = m_players[0];
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 50), 15000);

    // The server dies, and the players with it (paplay ends when its server does).
    m_pulse->crash();
    for (Player& each : m_players)
        QVERIFY(each.process.waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->apps().empty(), 15000);
    QVERIFY(!m_engine->captureWarning().value_or(QString()).isEmpty());

    QVERIFY(m_pulse->start());
    startPlayer(player);
    QTRY_VERIFY_WITH_TIMEOUT(streamAt(player, 50), 15000);
    QTRY_VERIFY(app(player));
    QCOMPARE(app(player)->volume, 0.5f);
    double lowered = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((lowered = listen(400)[0].amplitude) - m_full[0] * 0.125) < 0.003; },
                             15000),
             qPrintable(QString::number(lowered)));
}

void EnginePulseTests::serverThatNeverReturnsLeavesAnEmptyList()
{
    QVERIFY(!m_engine->apps().empty());
    m_pulse->crash();
    QVERIFY(m_players[0].process.waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->apps().empty(), 15000);
    QVERIFY(!m_engine->captureWarning().value_or(QString()).isEmpty());
    // The engine keeps answering: its operations return and the main loop turns.
    m_engine->applySystemVolume(0.4f);
    m_engine->refreshApps();
    bool turned = false;
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QVERIFY(m_engine->apps().empty());
}

TESSERMOOR_TEST_MAIN(EnginePulseTests)
#include "EnginePulseTests.moc"
