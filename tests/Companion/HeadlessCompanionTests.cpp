/*
 * Runs the built program with --headless against a private sound server and a fake relay, and
 * follows one volume command from the relay to the recorded sound. A player sends a tone to the
 * server, the program announces its session on stdout and pushes the playing application to the
 * relay, and the test queues a command for that application's ID. It then expects the new volume
 * in the pushed state and a quieter recording. Last, the program is stopped and must have ended
 * its session without printing the secret.
 */
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "support/FakeWebService.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>
#include <cstdio>

namespace {

const QByteArray secret = "headless-secret";

} // namespace

// `tessermoor --headless` with an upload secret: the phone's commands,
// passed through the relay, change what a real application sounds like.
class HeadlessCompanionTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

    // SIGTERM lets the program end its session and exit with a code; after ten seconds it is
    // killed so that the test cannot hang.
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

    // The first application in the last state pushed to the relay.
    static QJsonObject firstApp(const FakeWebService& service)
    {
        for (const QString& session : service.sessionIDs())
            if (const std::optional<QJsonObject> state = service.lastState(session))
                if (!state->value(QStringLiteral("apps")).toArray().isEmpty())
                    return state->value(QStringLiteral("apps")).toArray().first().toObject();
        // Before a state with an application has arrived this is an empty object, whose id reads
        // as an empty string, so callers can poll.
        return {};
    }

private Q_SLOTS:
    void phoneVolumeReachesARealApplication()
    {
        PrivatePulse pulse;
        QVERIFY(pulse.isRunning());
        // Each recording blocks this thread for a second or more on a busy
        // machine; the service answers the relay meanwhile.
        ThreadedFakeWebService service(secret);
        const QUrl base = service.call([](FakeWebService& fake) { return fake.baseUrl(); });
        {
            // The block ends before the program starts: destroying the preferences writes the
            // pending values to the file it will read.
            Preferences preferences(Preferences::defaultFilePath());
            preferences.setValue(CloudShare::baseKey, base.toString());
            preferences.setValue(CloudShare::secretKey, QString::fromUtf8(secret));
        }

        QProcess player;
        player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(m_files.path(), 0.5, 60)});
        QVERIFY(player.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(pulse.recordPeak(200) > 0.4, 10000);

        QProcess headless;
        headless.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--headless")});
        QVERIFY(headless.waitForStarted());
        QByteArray errors; // what the program said on stderr, shown however the test ends
        // Declared after `headless` and `errors`, so it runs while both still exist, also when a
        // failed check returns early.
        const auto showErrors
            = qScopeGuard([&] { std::fputs((errors += headless.readAllStandardError()).constData(), stderr); });
        QByteArray output;
        // Output can arrive in pieces, so it is gathered until the text is complete.
        QTRY_VERIFY_WITH_TIMEOUT((output += headless.readAllStandardOutput()).contains("Companion: "), 15000);
        const QStringList sessions = service.call([](FakeWebService& fake) { return fake.sessionIDs(); });
        QCOMPARE(sessions.size(), 1);
        const QString session = sessions.constFirst();
        const QString url = service.call([&](FakeWebService& fake) { return fake.sessionUrl(session); });
        QVERIFY(url.startsWith(base.toString() + QStringLiteral("c/")));
        QVERIFY(output.contains("Companion: " + url.toUtf8() + "\n"));

        QString app;
        // The condition also assigns: once the wait ends, `app` holds the ID for the command
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(!(app = service.call(firstApp).value(QStringLiteral("id")).toString()).isEmpty(),
                                 15000);
        service.call([&](FakeWebService& fake) {
            fake.queueCommand(session, {{"type", "volume"}, {"id", app}, {"volume", 0.2}});
        });
        // The volume passes through a float, so 0.200000003 comes back; comparing with the double
        // 0.2 would fail.
        QTRY_COMPARE_WITH_TIMEOUT(service.call(firstApp).value(QStringLiteral("volume")).toDouble(), double(0.2f),
                                  10000);
        // 0.2 on the servers' cubic volume curve: 0.008 of the amplitude.
        const auto quieterNotSilent = [&pulse] {
            // The tone peaks at 0.5, so 0.5 × 0.008 = 0.004 is expected, the middle of this range.
            // Silence and the unchanged tone both fall outside.
            const double peak = pulse.recordPeak(300);
            return peak > 0.0035 && peak < 0.0045;
        };
        QTRY_VERIFY_WITH_TIMEOUT(quieterNotSilent(), 10000);

        // The program must have exited before the requests are counted, as it sends its DELETE on
        // the way out.
        finish(headless);
        QCOMPARE(headless.exitCode(), 0);
        const QString sessionPath = QStringLiteral("api/companion/session/") + session;
        QCOMPARE(service.call([&](FakeWebService& fake) {
            int deletes = 0;
            // requests() takes a pattern, so the literal path is escaped.
            for (const FakeWebService::Request& request : fake.requests(QRegularExpression::escape(sessionPath)))
                deletes += request.method == "DELETE";
            return deletes;
        }),
                 1);
        output += headless.readAllStandardOutput();
        errors += headless.readAllStandardError();
        QVERIFY(!output.contains(secret) && !errors.contains(secret));
        finish(player);
    }
};

TESSERMOOR_TEST_MAIN(HeadlessCompanionTests)
#include "HeadlessCompanionTests.moc"
