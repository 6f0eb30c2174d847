#include "Audio/AudioObjects.h"
#include "Audio/OutputDevice.h"
#include "Foundation/Logging.h"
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

using namespace AudioCodes;

namespace {

struct DumpResult {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

DumpResult dumpAudio(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {"--unknown", "--dump-audio", "extra"});
    DumpResult result;
    result.finished = process.waitForFinished(8000);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

// Polls `condition` without running the event loop, so posted events stay queued.
bool waitWithoutEvents(const std::function<bool()>& condition)
{
    for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QThread::msleep(10)) {
        if (condition())
            return true;
    }
    return condition();
}

// The dump lines of one owner id.
QStringList linesFor(const QString& output, const QString& id)
{
    QStringList lines;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts))
        if (line.section('\t', 2, 2) == id)
            lines << line;
    return lines;
}

} // namespace

class PulseHardwareTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No desktop entries, so every process is named after its executable.
        qputenv("XDG_DATA_DIRS", QByteArray(m_folder.path().toLocal8Bit() + "/none"));
        m_pulse = std::make_unique<PrivatePulse>();
        QVERIFY(m_pulse->isRunning());
        m_tone = PrivatePulse::writeTone(m_folder.path(), 0.3, 60);
        QVERIFY(!m_tone.isEmpty());
    }

    void cleanupTestCase()
    {
        m_hardware.reset();
        m_pulse.reset();
    }

    void mirrorReadsTheServer()
    {
        hardware();
        QVERIFY(m_hardware->isConnected());
        const auto device = OutputDevice::current(*m_hardware);
        QVERIFY(device);
        QCOMPARE(device->uid, QStringLiteral("speakers"));
        QVERIFY(device->id > 1);
        QVERIFY(!device->name.isEmpty());
        QVERIFY(m_hardware->hasProperty(device->id, {volumeScalar, scopeOutput, 2}));
        QVERIFY(!m_hardware->hasProperty(device->id, {volumeScalar, scopeOutput, 3}));
        QVERIFY(AudioObjects::objectIDs(*m_hardware, systemObject, processObjectList, scopeGlobal).empty());
    }

    void playingToneIsListed()
    {
        QProcess player;
        player.start("paplay", {m_tone});
        QVERIFY(player.waitForStarted());
        const auto stop = qScopeGuard([&] {
            player.kill();
            player.waitForFinished();
        });
        // paplay may be a link to another player program: the process is named after its executable.
        const QString executable = QFile::symLinkTarget("/proc/" + QString::number(player.processId()) + "/exe");
        const QString id = "path:" + executable;
        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT((lines = linesFor(dumpAudio().output, id)).size() == 1, 10000);
        const QRegularExpression line("^PLAY\t" + QRegularExpression::escape(QFileInfo(executable).fileName()) + "\t"
                                      + QRegularExpression::escape(id) + "\tobjects=\\[\\d+\\]$");
        QVERIFY2(line.match(lines[0]).hasMatch(), qPrintable(lines[0]));

        // The same process object, read in this process.
        const auto objects = AudioObjects::objectIDs(hardware(), systemObject, processObjectList, scopeGlobal);
        QCOMPARE(objects.size(), size_t(1));
        int32_t pid = 0;
        uint32_t running = 0;
        uint32_t size = 4;
        QCOMPARE(hardware().getPropertyData(objects[0], {processPID}, size, &pid), 0);
        QCOMPARE(qint64(pid), player.processId());
        QCOMPARE(hardware().getPropertyData(objects[0], {processIsRunningOutput}, size, &running), 0);
        QCOMPARE(running, 1u);
        player.kill();
        player.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(
            AudioObjects::objectIDs(hardware(), systemObject, processObjectList, scopeGlobal).empty(), 15000);
    }

    void corkedStreamIsIdle()
    {
        CorkedStreams stream;
        QVERIFY(stream.open() >= 0);
        const QString id = "path:" + QCoreApplication::applicationFilePath();
        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT((lines = linesFor(dumpAudio().output, id)).size() == 1, 10000);
        QVERIFY2(lines[0].startsWith("idle\ttests_pulse_hardware\t"), qPrintable(lines[0]));
    }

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
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.remove("PULSE_SERVER");
        QElapsedTimer clock;
        clock.start();
        const DumpResult result = dumpAudio(environment);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QString());
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
    }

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
        const auto device = OutputDevice::current(hardware());
        QVERIFY(device);
        device->setVolume(hardware(), volume);
        const QString reported = m_pulse->pactl({"get-sink-volume", "speakers"}).value_or(QString());
        QVERIFY2(reported.count(percent) == 2, qPrintable(reported)); // both channels
        QCOMPARE(device->volume(hardware()), std::min(volume, 1.0f));

        device->setMuted(hardware(), true);
        QCOMPARE(m_pulse->pactl({"get-sink-mute", "speakers"}), QStringLiteral("Mute: yes\n"));
        QVERIFY(device->isMuted(hardware()));
        device->setMuted(hardware(), false);
        QCOMPARE(m_pulse->pactl({"get-sink-mute", "speakers"}), QStringLiteral("Mute: no\n"));
        QVERIFY(!device->isMuted(hardware()));
    }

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
        const auto device = OutputDevice::current(hardware());
        QVERIFY(device);
        const auto restore = qScopeGuard([&] { m_pulse->pactl({"set-sink-volume", "speakers", "100%"}); });
        QVERIFY(m_pulse->pactl({"set-sink-volume", "speakers", "40%", "80%"}));
        const auto channel = [&](uint32_t element) {
            float value = -1;
            uint32_t size = sizeof value;
            hardware().getPropertyData(device->id, {volumeScalar, scopeOutput, element}, size, &value);
            return value;
        };
        QTRY_VERIFY(qAbs(channel(1) - 0.4f) < 0.01f && qAbs(channel(2) - 0.8f) < 0.01f);

        device->setVolume(hardware(), volume);
        const QString reported = m_pulse->pactl({"get-sink-volume", "speakers"}).value_or(QString());
        const QRegularExpression channels(
            QStringLiteral("front-left: \\d+ / +%1% .*front-right: \\d+ / +%2% ").arg(left).arg(right));
        QVERIFY2(channels.match(reported).hasMatch(), qPrintable(reported));
        QVERIFY(qAbs(channel(1) - left / 100.0f) < 0.01f && qAbs(channel(2) - right / 100.0f) < 0.01f);
    }

    void serverChangesFireListeners()
    {
        const auto device = OutputDevice::current(hardware());
        QVERIFY(device);
        int volumeChanges = 0;
        int defaultChanges = 0;
        bool onMainThread = true;
        OSStatus status = -1;
        const AudioListenerID volumeListener = hardware().addPropertyListener(
            device->id, {virtualMainVolume, scopeOutput, 0},
            [&] {
                ++volumeChanges;
                onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
            },
            status);
        QCOMPARE(status, 0);
        const AudioListenerID defaultListener = hardware().addPropertyListener(
            systemObject, {defaultOutputDevice}, [&] { ++defaultChanges; }, status);
        QVERIFY(volumeListener != 0 && defaultListener != 0);
        // The listeners capture this frame, so they go even when a check fails.
        const auto removeListeners = qScopeGuard([&] {
            hardware().removePropertyListener(volumeListener);
            hardware().removePropertyListener(defaultListener);
        });

        // A report of an earlier test's change may still be on its way, so
        // wait for the report that comes with the new volume.
        QVERIFY(m_pulse->pactl({"set-sink-volume", "speakers", "30%"}));
        QTRY_VERIFY_WITH_TIMEOUT(volumeChanges > 0 && qAbs(*device->volume(hardware()) - 0.3f) < 0.01f, 15000);
        QVERIFY(onMainThread);
        QCOMPARE(defaultChanges, 0);

        QVERIFY(m_pulse->pactl({"load-module", "module-null-sink", "sink_name=other"}));
        QVERIFY(m_pulse->pactl({"set-default-sink", "other"}));
        QTRY_VERIFY_WITH_TIMEOUT(defaultChanges > 0 && OutputDevice::current(hardware())
                                     && OutputDevice::current(hardware())->uid == QStringLiteral("other"),
                                 15000);

        // A listener removed after a change was reported, but before the
        // report reached the main thread, stays quiet.
        volumeChanges = 0;
        QVERIFY(m_pulse->pactl({"set-sink-volume", "speakers", "40%"}));
        QVERIFY(waitWithoutEvents([&] { return qAbs(*device->volume(hardware()) - 0.4f) < 0.01f; }));
        QThread::msleep(100); // the report is posted just after the mirror changed
        QCOMPARE(hardware().removePropertyListener(volumeListener), 0);
        QCoreApplication::processEvents();
        QCOMPARE(volumeChanges, 0);
        QVERIFY(hardware().removePropertyListener(volumeListener) != 0);
        QCOMPARE(hardware().removePropertyListener(defaultListener), 0);
        QVERIFY(m_pulse->pactl({"set-default-sink", "speakers"}));
    }

    void serverGoingAwayAndBack()
    {
        QVERIFY(OutputDevice::current(hardware()));
        LogCapture log(lcAudio());
        m_pulse->shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(!OutputDevice::current(hardware()), 15000);
        QVERIFY(!hardware().isConnected());
        uint32_t size = 0;
        QVERIFY(hardware().getPropertyDataSize(systemObject, {processObjectList}, size) != 0 || size == 0);
        const auto device = OutputDevice{1000, "speakers", "x"};
        device.setVolume(hardware(), 0.5f); // nothing to write to; must not hang
        // It tries again every second; the log says it once.
        QTest::qWait(3500);
        QCOMPARE(log.count(QStringLiteral("sound server: connection lost")), 1);
        QCOMPARE(log.warnings().size(), 1);

        m_pulse = std::make_unique<PrivatePulse>();
        QVERIFY(m_pulse->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(OutputDevice::current(hardware()).has_value(), 20000);
        QCOMPARE(OutputDevice::current(hardware())->uid, QStringLiteral("speakers"));
    }

private:
    PulseAudioHardware& hardware()
    {
        if (!m_hardware)
            m_hardware = std::make_unique<PulseAudioHardware>();
        return *m_hardware;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<PrivatePulse> m_pulse;
    std::unique_ptr<PulseAudioHardware> m_hardware;
    QString m_tone;
};

TESSERMOOR_TEST_MAIN(PulseHardwareTests)
#include "PulseHardwareTests.moc"
