/*
 * Drives the whole chain with real processes: a tone player on a private sound server, the
 * service, the headless mixer that publishes to it, and a client that plays the phone. Order
 * matters: the address and token are stored before the mixer starts, and the tone must already be
 * heard, so a later drop in level can only come from the phone's commands. The page URL that the
 * mixer prints is the link between the halves: the requests to the page go through it. Effects are
 * checked twice, in the status the page reports and in the peak recorded from the sound server.
 */
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include "ServerProcess.h"
#include "ServiceClient.h"

#include <QJsonArray>
#include <QScopeGuard>

#include <cstdio>

// `tessermoor --headless` publishing its mixer through tessermoor-server: a
// phone's volume and mute, sent to the relay's page API, change what a
// real application sounds like on a private sound server.
class RelayEndToEndTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

    // The first application the phone sees.
    static QJsonObject firstApp(ServiceClient& client, const QString& url)
    {
        // With no application listed, or no JSON in the answer, this gives an empty object, so a
        // caller that polls sees an empty id rather than a failure.
        return client.phone("GET", url, "status").json().value("apps").toArray().first().toObject();
    }

    static QByteArray body(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

private Q_SLOTS:
    void phoneCommandsReachARealApplication()
    {
        PrivatePulse pulse;
        QVERIFY(pulse.isRunning());
        ServerProcess server;
        QVERIFY2(server.running(), server.errors().constData());
        {
            // The inner scope destroys this object before the headless program, a separate
            // process, is started.
            Preferences preferences(Preferences::defaultFilePath());
            preferences.setValue(CloudShare::baseKey, server.base().toString());
            preferences.setValue(CloudShare::secretKey, QString::fromLatin1(server.token()));
        }
        QProcess player;
        player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(m_files.path(), 0.5, 60)});
        QVERIFY(player.waitForStarted());
        const auto stopPlayer = qScopeGuard([&] { endProcess(player); });
        // An untouched tone peaks near 0.5, so a peak above 0.4 shows that it plays at full level
        // before anything is changed.
        QTRY_VERIFY_WITH_TIMEOUT(pulse.recordPeak(200) > 0.4, 10000);

        QProcess headless;
        headless.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--headless")});
        QVERIFY(headless.waitForStarted());
        QByteArray errors;
        // Runs on a failed check as well, because QVERIFY and its kin return from the function. It
        // is declared after the process and the buffer it uses, so it runs before they are
        // destroyed.
        const auto showErrors
            = qScopeGuard([&] { std::fputs((errors += headless.readAllStandardError()).constData(), stderr); });
        QByteArray output;
        // Reading consumes the output, so each poll appends to what came before; a line that
        // arrives in two pieces is still found.
        QTRY_VERIFY_WITH_TIMEOUT((output += headless.readAllStandardOutput()).contains("\n")
                                     && output.contains("Companion: "),
                                 15000);
        const qsizetype at = output.indexOf("Companion: ") + 11;
        const QString url = QString::fromUtf8(output.mid(at, output.indexOf('\n', at) - at));
        QVERIFY2(url.startsWith(server.base().toString() + QStringLiteral("c/")), qPrintable(url));

        ServiceClient client;
        QString app;
        // The assignment sits inside the polled condition, so when the wait ends app holds the id
        // that satisfied it.
        QTRY_VERIFY_WITH_TIMEOUT(!(app = firstApp(client, url).value("id").toString()).isEmpty(), 15000);
        // 60 % on the servers' cubic volume curve: the 0.5 tone is heard at
        // 0.5 × 0.6³ ≈ 0.11.
        QCOMPARE(client.phone("POST", url, "volume", body({{"id", app}, {"volume", 0.6}})).status, 200);
        // The volume is held as a float on its way: 0.6f widened to double is about 0.60000002,
        // which a double comparison with 0.6 would not accept.
        QTRY_COMPARE_WITH_TIMEOUT(firstApp(client, url).value("volume").toDouble(), double(0.6f), 10000);
        const auto quieterNotSilent = [&pulse] {
            const double peak = pulse.recordPeak(300);
            return peak > 0.05 && peak < 0.15;
        };
        // The band around 0.108 rules out silence, the untouched 0.5 and a linear volume, which
        // would give 0.3.
        QTRY_VERIFY_WITH_TIMEOUT(quieterNotSilent(), 10000);

        // Muting says the state it wants: asked twice, it mutes once.
        const QByteArray mute = body({{"id", app}, {"muted", true}});
        QCOMPARE(client.phone("POST", url, "mute", mute).status, 200);
        QCOMPARE(client.phone("POST", url, "mute", mute).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(firstApp(client, url).value("muted").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pulse.recordPeak(300) < 0.01, 10000);
        // By now the mute is known to be in force, so a command that toggled would turn the sound
        // back on here.
        QCOMPARE(client.phone("POST", url, "mute", mute).status, 200);
        QVERIFY(firstApp(client, url).value("muted").toBool());

        endProcess(headless);
        QCOMPARE(headless.exitCode(), 0);
        // Quitting ended the session.
        QCOMPARE(client.phone("GET", url, "status").status, 404);
        // The process has ended, so this picks up the last of its output, including what it wrote
        // while quitting, before the search for the token.
        output += headless.readAllStandardOutput();
        errors += headless.readAllStandardError();
        QVERIFY(!output.contains(server.token()) && !errors.contains(server.token()));
        // Takes everything after the first equals sign, so a value with more of them stays whole.
        const QByteArray key = QUrl(url).fragment().section('=', 1).toUtf8();
        QVERIFY(!server.errors().contains(server.token()) && !server.errors().contains(key));
    }
};

TESSERMOOR_TEST_MAIN(RelayEndToEndTests)
#include "RelayEndToEndTests.moc"
