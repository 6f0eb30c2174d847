/*
 * Runs the real program without a window, between a fake relay and a private PulseAudio server,
 * and checks that a volume command left at the relay makes the recorded sound quieter. The order
 * matters: the relay's address and secret go into the preferences and the tone is already playing
 * before the program starts. The test then learns the session and the application's id from what
 * the program sent to the relay. It follows the command's effect twice, in the state sent back and
 * in the sound itself.
 */
#include "Foundation/Preferences.h"
#include "Hub/CloudShare.h"
#include "support/FakeWebService.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QProcess>

#include <csignal>

namespace {

const QByteArray secret = "headless-secret";

} // namespace

// `tessermoor --headless` with an upload secret: the phone's commands,
// passed through the relay, change what a real application sounds like.
class HeadlessCompanionTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

    // Asks with SIGTERM first so that the program can end in order, which the test's check for
    // exit code 0 relies on. Only after ten seconds is it killed, so a hung process can't outlast
    // the test.
    static void finish(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    // The id of the first application in the last state pushed to the relay.
    static QString firstApp(const FakeWebService& service)
    {
        // Sessions without a state or with no applications are passed over. An empty result means
        // "not yet" to the caller, which polls.
        for (const QString& session : service.sessionIDs())
            if (const std::optional<QJsonObject> state = service.lastState(session))
                if (!state->value(QStringLiteral("apps")).toArray().isEmpty())
                    return state->value(QStringLiteral("apps")).toArray().first().toObject().value(QStringLiteral("id")).toString();
        return {};
    }

private Q_SLOTS:
    void phoneVolumeReachesARealApplication()
    {
        PrivatePulse pulse;
        QVERIFY(pulse.isRunning());
        FakeWebService service;
        service.setSecret(secret);
        {
            // The block ends this object's life before the program is started.
            Preferences preferences(Preferences::defaultFilePath());
            preferences.setValue(CloudShare::baseKey, service.baseUrl().toString());
            preferences.setValue(CloudShare::secretKey, QString::fromUtf8(secret));
        }

        QProcess player;
        player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(m_files.path(), 0.5, 60)});
        QVERIFY(player.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(pulse.recordPeak(200) > 0.4, 10000);

        QProcess headless;
        headless.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        headless.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--headless")});
        QVERIFY(headless.waitForStarted());
        QByteArray output;
        // Each read removes what it returns, so the pieces are added up; the awaited text may
        // arrive split between two polls.
        QTRY_VERIFY_WITH_TIMEOUT((output += headless.readAllStandardOutput()).contains("Companion: "), 15000);
        QCOMPARE(service.sessionIDs().size(), 1);
        const QString session = service.sessionIDs().constFirst();
        QVERIFY(output.contains("Companion: " + service.baseUrl().toString().toUtf8() + "c/" + session.toUtf8() + "\n"));
        QVERIFY(!output.contains(secret));

        QTRY_VERIFY_WITH_TIMEOUT(!firstApp(service).isEmpty(), 15000);
        service.queueCommand(session, {{"type", "volume"}, {"id", firstApp(service)}, {"volume", 0.2}});
        // The volume passes through a float on its way, so the state holds 0.2f widened to double,
        // about 0.200000003, which would not compare equal to 0.2.
        QTRY_COMPARE_WITH_TIMEOUT(service.lastState(session)->value("apps").toArray().first().toObject().value("volume").toDouble(),
            double(0.2f), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pulse.recordPeak(300) < 0.15, 10000);
        QVERIFY(pulse.recordPeak(300) > 0.05); // quieter, not silent

        finish(headless);
        QCOMPARE(headless.exitCode(), 0);
        finish(player);
    }
};

TESSERMOOR_TEST_MAIN(HeadlessCompanionTests)
#include "HeadlessCompanionTests.moc"
