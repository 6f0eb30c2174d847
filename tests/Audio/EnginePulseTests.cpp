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

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

// The engine on a real (private) PulseAudio server, with a tone played by
// paplay (an alias of pacat) standing in for an application.
class EnginePulseTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void volumeMuteAndFullVolumeAreHeard();
    void systemVolumeReachesTheServer();
    void serverVolumeChangeReachesTheEngine();
    // These two end the server: they come last.
    void serverRestartRebuildsTapsAtTheirLevels();
    void serverThatNeverReturnsLeavesAnEmptyList();

private:
    // Runs the event loop for `ms` so the engine's timers and replies run.
    static void spin(int ms) { QTest::qWait(ms); }
    bool tapSinkExists() const;
    QString playerID() const;
    void startPlayer();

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
    QProcess m_player;
};

void EnginePulseTests::initTestCase()
{
    m_pulse = std::make_unique<PrivatePulse>();
    QVERIFY(m_pulse->isRunning());
    m_hardware = std::make_unique<PulseAudioHardware>();
    QVERIFY(m_hardware->isConnected());
    m_preferences = std::make_unique<Preferences>(m_folder.filePath(QStringLiteral("prefs.conf")));
    m_inbox = std::make_unique<NotchInboxStore>(m_notifications);
    m_engine = std::make_unique<MixerEngine>(MixerEngine::Dependencies{
        m_hardware.get(), &m_processes, m_preferences.get(), m_inbox.get(), &m_loginItems, &m_workspace, &m_buttons});
    m_engine->start();

    startPlayer();
    QTRY_VERIFY_WITH_TIMEOUT(!playerID().isEmpty(), 15000);
}

void EnginePulseTests::startPlayer()
{
    m_player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(m_folder.path(), 0.5, 60.0)});
    QVERIFY(m_player.waitForStarted());
}

void EnginePulseTests::cleanupTestCase()
{
    if (m_engine)
        m_engine->stop();
    m_player.kill();
    m_player.waitForFinished();
}

QString EnginePulseTests::playerID() const
{
    for (const AudioApp& app : m_engine->apps())
        if (app.isPlaying && (app.name == QStringLiteral("paplay") || app.name == QStringLiteral("pacat")))
            return app.id;
    return {};
}

bool EnginePulseTests::tapSinkExists() const
{
    return m_pulse->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
        .value_or(QString())
        .contains(QStringLiteral("tessermoor_tap_"));
}

void EnginePulseTests::volumeMuteAndFullVolumeAreHeard()
{
    const QString id = playerID();
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(m_pulse->recordPeak(300) - 0.5) < 0.05, 15000);

    // The tap starts at the chosen gain, so the level is right once it runs.
    m_engine->applyVolume(0.5f, id);
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->sessions().count(id) > 0, 15000);
    // The stream may take a moment to move into the tap on a busy machine.
    double lowered = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((lowered = m_pulse->recordPeak(300)) - 0.25) < 0.04; }, 15000),
             qPrintable(QString::number(lowered)));

    m_engine->toggleMute(id);
    spin(300); // the gain falls by 0.08 per block
    double muted = 1;
    QVERIFY2(QTest::qWaitFor([&] { return (muted = m_pulse->recordPeak(300)) < 0.01; }, 15000),
             qPrintable(QString::number(muted)));

    m_engine->applyVolume(1.0f, id);
    QVERIFY(!m_engine->sessions().count(id)); // ended at once; the tap goes on the audio queue
    QTRY_VERIFY_WITH_TIMEOUT(!tapSinkExists(), 15000);
    double full = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((full = m_pulse->recordPeak(400)) - 0.5) < 0.05; }, 15000),
             qPrintable(QString::number(full)));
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
}

void EnginePulseTests::serverRestartRebuildsTapsAtTheirLevels()
{
    const QString id = playerID();
    QVERIFY(m_pulse->pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speakers"), QStringLiteral("100%")}));
    m_engine->applyVolume(0.5f, id);
    double lowered = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((lowered = m_pulse->recordPeak(300)) - 0.25) < 0.04; }, 15000),
             qPrintable(QString::number(lowered)));

    // The server dies, and the player with it (paplay ends when its server does).
    m_pulse->crash();
    QVERIFY(m_player.waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->apps().empty() && m_engine->sessions().empty(), 15000);
    QVERIFY(!m_engine->captureWarning().value_or(QString()).isEmpty());

    QVERIFY(m_pulse->start());
    QElapsedTimer rebuild;
    rebuild.start();
    startPlayer();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return m_pulse->sinkOfProcess(m_player.processId())
                .value_or(QString())
                .startsWith(QStringLiteral("tessermoor_tap_"));
        },
        15000));
    std::printf("server restart on %s: the tap is rebuilt %lld ms after the server answers again\n",
                qPrintable(PrivatePulse::serverName(m_pulse->server())), rebuild.elapsed());
    std::fflush(stdout);
    QTRY_COMPARE(playerID(), id);
    QCOMPARE(m_engine->apps().front().volume, 0.5f);
    QCOMPARE(m_pulse->sinkNames(QStringLiteral("tessermoor_tap_")).size(), 1);
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((lowered = m_pulse->recordPeak(300)) - 0.25) < 0.04; }, 15000),
             qPrintable(QString::number(lowered)));
    QTRY_VERIFY(!m_engine->captureWarning());
}

void EnginePulseTests::serverThatNeverReturnsLeavesAnEmptyList()
{
    QVERIFY(!m_engine->sessions().empty());
    m_pulse->crash();
    QVERIFY(m_player.waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(m_engine->apps().empty() && m_engine->sessions().empty(), 15000);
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
