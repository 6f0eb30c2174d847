/*
 * Drives a CompanionRelay against a fake web service and a mixer that notes its calls, and checks
 * the requests sent, the state reported and the calls that reach the mixer. init() stacks
 * preferences, inbox, share and relay on one another; cleanup() takes the upper three down from
 * the top. The service outlives the single test, so its scripts and request log are cleared before
 * the next. Tests script an answer, let the relay run in the event loop, then wait for a request
 * or a state. Scripted answers are used up in turn, after which the service answers by itself;
 * always() holds until the scripts are cleared.
 */
#include "Foundation/Logging.h"
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "Companion/CompanionRelay.h"
#include "Alerts/NotchInboxStore.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWebService.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// The service and the preferences get the same secret, and the tests look for it in the
// x-tessermoor-upload header.
const QByteArray secret = "relay-secret";
const QString createPath = QStringLiteral("api/companion/session");
// The paths are regular expressions: the service makes up the session ID, so `[^/]+` stands in for
// that one segment.
const QString syncPath = QStringLiteral("api/companion/session/[^/]+/sync");
const QString endPath = QStringLiteral("api/companion/session/[^/]+");

// A mixer that records what the relay asks of it.
class RecordingMixer : public CompanionMixer {
public:
    // Reported to the relay as it stands. A test that checks the pushed state fills it in before
    // the relay starts, so that the first sync has it already.
    QList<App> list;
    float system = 0.5f;
    bool systemIsMuted = false;
    QStringList calls;
    // What exists() answers. Setting it to false plays an audio engine that has gone while the
    // relay still holds its mixer.
    bool alive = true;

    bool exists() const override { return alive; }
    QList<App> apps() const override { return list; }
    float systemVolume() const override { return system; }
    bool systemMuted() const override { return systemIsMuted; }
    void applyVolume(float volume, const QString& id) override
    {
        // arg() prints six significant digits, so the float 0.2f, which widens to 0.200000003, is
        // noted as "0.2" and can be compared as text.
        calls.append(QStringLiteral("volume %1 %2").arg(id).arg(volume));
    }
    void applySystemVolume(float volume) override { calls.append(QStringLiteral("system volume %1").arg(volume)); }
    void toggleMute(const QString& id) override { calls.append(QStringLiteral("mute ") + id); }
    void toggleSystemMute() override { calls.append(QStringLiteral("system mute")); }
};

QJsonObject object(const QByteArray& json)
{
    // Text that does not parse gives an empty object, not an error.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class CompanionRelayTests : public QObject {
    Q_OBJECT

    FakeWebService m_service;
    // One folder for the whole class; cleanup() removes prefs.conf from it, the one file that
    // init() names there.
    QTemporaryDir m_files;
    FakeSystemNotifications m_notifications;
    // The share is handed plain pointers to the preferences and the inbox, and the relay a
    // reference to the share. Members are destroyed in reverse order of declaration, so keep this
    // order: what is used has to outlive its user.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<NotchInboxStore> m_inbox;
    std::unique_ptr<CloudShare> m_share;
    std::unique_ptr<CompanionRelay> m_relay;
    // Borrowed: the relay owns the mixer once setMixer() has taken it. A test that puts another
    // relay in m_relay must not use this pointer afterwards.
    RecordingMixer* m_mixer = nullptr;

    // Starts the relay and waits for its first session.
    void startLive()
    {
        // start() returns before the service has answered, so the live state is waited for with
        // the event loop running.
        m_relay->start();
        QTRY_VERIFY(m_relay->isLive());
        QVERIFY(m_relay->sessionID());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set once, because clearing scripts and requests in init() leaves the secret in place.
        m_service.setSecret(secret);
        qputenv("TESSERMOOR_RESOURCES", m_files.filePath(QStringLiteral("resources")).toUtf8());
    }

    // A client that goes away while its session is being made hears
    // nothing more of it.
    void goingAwayWhileStarting()
    {
        // The third value holds the answer back for 3000 ms, which leaves time to destroy the
        // relay while its request is still out.
        m_service.script(createPath, {0, {}, 3000});
        m_relay->start();
        // The request has to have arrived before the relay goes; otherwise nothing would be under
        // way to be abandoned.
        QTRY_COMPARE(m_service.requests(createPath).size(), 1);
        m_relay.reset();
        m_relay = std::make_unique<CompanionRelay>(*m_share);
    }

    // Qt Test calls this before each test function, and again for each row of a data-driven one.
    void init()
    {
        m_service.clearScripts();
        m_service.clearRequests();
        m_preferences = std::make_unique<Preferences>(m_files.filePath(QStringLiteral("prefs.conf")));
        m_preferences->setValue(CloudShare::baseKey, m_service.baseUrl().toString());
        m_preferences->setValue(CloudShare::secretKey, QString::fromUtf8(secret));
        m_inbox = std::make_unique<NotchInboxStore>(m_notifications);
        m_share = std::make_unique<CloudShare>(CloudShare::Dependencies{
            m_preferences.get(), m_inbox.get(), [] { return QDateTime::currentDateTimeUtc(); }});
        m_relay = std::make_unique<CompanionRelay>(*m_share);
        auto mixer = std::make_unique<RecordingMixer>();
        // The pointer is taken before the move, which leaves `mixer` null.
        m_mixer = mixer.get();
        m_relay->setMixer(std::move(mixer));
    }

    void cleanup()
    {
        // The relay goes first because it refers to the share, and the share goes before the inbox
        // it was given.
        m_relay.reset();
        m_share.reset();
        m_inbox.reset();
        QFile::remove(m_files.filePath(QStringLiteral("prefs.conf")));
        QTest::qWait(50); // let closed connections settle before the next test counts requests
    }

    void notConfigured_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("secretValue");
        QTest::addColumn<QString>("error");
        // An empty base keeps the fake service's address from init(), so here the missing secret
        // alone is the cause. The next row has a good secret and a bad address.
        QTest::newRow("no secret") << ""
                                   << ""
                                   << "Companion is not configured on this build.";
        QTest::newRow("plain http elsewhere")
            << "http://relay.example/" << QString::fromUtf8(secret)
            << "Companion is not configured on this build. The service address must use HTTPS.";
    }

    void notConfigured()
    {
        QFETCH(QString, base);
        QFETCH(QString, secretValue);
        QFETCH(QString, error);
        // The share and the relay exist by now, so this works because the settings are read at
        // start, not when those objects are built.
        if (!base.isEmpty())
            m_preferences->setValue(CloudShare::baseKey, base);
        m_preferences->setValue(CloudShare::secretKey, secretValue);
        const qsizetype before = m_service.requests().size();
        m_relay->start();
        QTRY_COMPARE(m_relay->lastError(), std::optional<QString>(error));
        QVERIFY(!m_relay->isLive());
        QVERIFY(!m_relay->isPolling());
        // An unwanted request would reach the service a little later than the error, so the count
        // is compared after a pause.
        QTest::qWait(300);
        QCOMPARE(m_service.requests().size(), before);
    }

    void createRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // A success status is not enough: without a usable address in the answer the session
        // counts as refused. The service's own error text is shown where there is one; otherwise
        // the message carries the status.
        QTest::newRow("no url") << 200 << QByteArray(R"({"id":"s1"})") << "Could not start companion (200).";
        QTest::newRow("url not a URL") << 201 << QByteArray(R"({"id":"s1","url":"no url"})")
                                       << "Could not start companion (201).";
        QTest::newRow("service text") << 503 << QByteArray(R"({"error":"Relay is resting"})") << "Relay is resting";
        QTest::newRow("not JSON") << 502 << QByteArray("oops") << "Could not start companion (502).";
    }

    void createRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_service.script(createPath, {status, body});
        m_relay->start();
        // After one failure the next try is 2000 ms off, so the checks below see the relay at rest
        // between two tries.
        QTRY_COMPARE(m_relay->lastError(), std::optional<QString>(error));
        QVERIFY(!m_relay->isLive());
        QVERIFY(!m_relay->sessionID());
        QVERIFY(!m_relay->isPolling());
        const FakeWebService::Request request = m_service.requests(createPath).constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("x-tessermoor-upload"), secret);
        QVERIFY(request.body.isEmpty());
    }

    void retryWaitsGrow_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("delayMs");
        // Indexed by the number of failures so far. None and one both give 2000 ms; from there the
        // wait doubles up to 16000 ms at four failures, and from five on it stays at 30000 ms, not
        // 32000.
        const int waits[] = {2000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
        for (int failures = 0; failures < 8; ++failures)
            QTest::addRow("%d failed", failures) << failures << waits[failures];
    }

    void retryWaitsGrow()
    {
        QFETCH(int, failures);
        QFETCH(int, delayMs);
        QCOMPARE(CompanionRelay::retryDelayMs(CompanionRelay::Timing(), failures), delayMs);
    }

    // A relay that could not open a session tries again by itself until it
    // can; `trying` holds only while a request is out.
    void failedSessionIsTriedAgainByItself()
    {
        // Waits of 30 and 60 ms replace the default seconds, so two failures and the success after
        // them fit in a short test.
        m_relay = std::make_unique<CompanionRelay>(*m_share, CompanionRelay::Timing{{30, 60}});
        m_relay->setMixer(std::make_unique<RecordingMixer>());
        // Two refusals are scripted; the third request finds no script left and gets a session,
        // which makes three requests in all.
        m_service.script(createPath, {503, R"({"error":"Relay is resting"})"});
        m_service.script(createPath, {500, {}});
        QList<bool> trying;
        // Connected before start() so that the first change is not missed. Three tries, each
        // switching `trying` on and off again, give six entries.
        connect(m_relay.get(), &CompanionRelay::tryingChanged, this, [&] { trying << m_relay->trying(); });
        m_relay->start();
        QTRY_VERIFY(m_relay->isLive());
        QCOMPARE(m_service.requests(createPath).size(), 3);
        QCOMPARE(trying, (QList<bool>{true, false, true, false, true, false}));
        QVERIFY(!m_relay->retryPending());
        QVERIFY(m_relay->isPolling());
    }

    // Once the network is back the waiting try goes at once; a relay that
    // is not configured never tries.
    void networkBackTriesAtOnce()
    {
        // With a wait of ten minutes the relay's own timer cannot fire during the test, so a
        // second request can come from retryNow() alone.
        m_relay = std::make_unique<CompanionRelay>(*m_share, CompanionRelay::Timing{{600000}});
        m_relay->setMixer(std::make_unique<RecordingMixer>());
        m_service.script(createPath, {500, {}});
        m_relay->start();
        QTRY_VERIFY(m_relay->lastError());
        QVERIFY(m_relay->retryPending());
        QVERIFY(!m_relay->trying());
        QCOMPARE(m_service.requests(createPath).size(), 1);
        m_relay->retryNow();
        QTRY_VERIFY(m_relay->isLive());
        QCOMPARE(m_service.requests(createPath).size(), 2);
        // Live, nothing waits: the network coming back again changes nothing.
        m_relay->retryNow();
        QVERIFY(!m_relay->trying());

        // Without a secret a later try could not do better, so the error is reported but no retry
        // is left pending.
        m_relay->stop();
        m_preferences->remove(CloudShare::secretKey);
        m_relay->start();
        QTRY_VERIFY(m_relay->lastError());
        QVERIFY(!m_relay->retryPending());
    }

    void startTwiceCreatesOneSession()
    {
        // The second start() comes while the session is still being made, the third when it is
        // live and polling; neither may create another.
        const qsizetype before = m_service.requests(createPath).size();
        m_relay->start();
        m_relay->start();
        QTRY_VERIFY(m_relay->isLive() && m_relay->isPolling());
        m_relay->start();
        QTest::qWait(100);
        QCOMPARE(m_service.requests(createPath).size(), before + 1);
        QCOMPARE(m_relay->publicURL(), std::optional<QUrl>(QUrl(m_service.sessionUrl(*m_relay->sessionID()))));
    }

    void pushesTheExactState()
    {
        // Volumes of 0.25, 0.75 and 1 are exact in binary, so they come through float and JSON
        // unchanged. A value such as 0.2 would arrive as 0.200000003 and fail the comparison.
        m_mixer->list = {{QStringLiteral("org.example.Player"), QStringLiteral("Player"), 0.25f, false},
                         {QStringLiteral("org.example.Chat"), QStringLiteral("Chat"), 1.0f, true}};
        m_mixer->system = 0.75f;
        m_mixer->systemIsMuted = true;
        startLive();
        // The session is live before its first state has arrived, so the push is waited for
        // separately.
        QTRY_VERIFY(m_service.lastState(*m_relay->sessionID()));
        const QJsonObject expected
            = object(R"({"system":0.75,"systemMuted":true,"apps":[)"
                     R"({"id":"org.example.Player","name":"Player","volume":0.25,"muted":false},)"
                     R"({"id":"org.example.Chat","name":"Chat","volume":1,"muted":true}]})");
        QCOMPARE(*m_service.lastState(*m_relay->sessionID()), expected);
        const FakeWebService::Request request = m_service.requests(syncPath).constLast();
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("x-tessermoor-upload"), secret);
    }

    void appliesTheCommandsInOrder()
    {
        startLive();
        // Scripted once the relay is live, for the next sync to pick up. Later syncs get the
        // service's own answers, without these commands.
        m_service.script(
            syncPath, {200, R"({"commands":[{"type":"volume","id":"x","volume":0.2},{"type":"mute","system":true}]})"});
        QTRY_COMPARE(m_mixer->calls, (QStringList{"volume x 0.2", "system mute"}));
        // Long enough for further syncs, which must not run the same two commands again.
        QTest::qWait(500);
        QCOMPARE(m_mixer->calls.size(), 2);
    }

    void commandsQueuedByThePhoneArrive()
    {
        startLive();
        // This goes through the service's own queue instead of a script and comes back in the
        // answer to a sync.
        m_service.queueCommand(*m_relay->sessionID(), object(R"({"type":"mute","id":"org.example.Player"})"));
        QTRY_COMPARE(m_mixer->calls, QStringList{"mute org.example.Player"});
    }

    void malformedCommandsAreIgnoredAsAWhole()
    {
        startLive();
        const qsizetype before = m_service.requests(syncPath).size();
        // The first answer has a good mute beside the number 5, and even the good one must not
        // run. The second has an object where the list belongs.
        m_service.script(syncPath, {200, R"({"commands":[{"type":"mute","system":true},5]})"});
        m_service.script(syncPath, {200, R"({"commands":{"type":"mute","system":true}})"});
        // With one sync seen before, requests 2 and 3 take the scripted answers. Syncs do not
        // overlap, so request 4 shows that the answer to 3 has been dealt with.
        QTRY_VERIFY(m_service.requests(syncPath).size() >= before + 3);
        QVERIFY(m_mixer->calls.isEmpty());
        // Bad commands are dropped without counting as a failed sync, so the session stays live.
        QVERIFY(m_relay->isLive());
    }

    // A volume command goes to the app if it has a non-empty id and a numeric volume, else to the
    // system if `system` is a number, else nowhere. A mute goes to the app named by a string id,
    // else to the system if `system` is there. Strings and booleans are not turned into numbers.
    void apply_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("app volume") << QByteArray(R"({"type":"volume","id":"x","volume":0.2})")
                                    << QStringList{"volume x 0.2"};
        QTest::newRow("integer volume") << QByteArray(R"({"type":"volume","id":"x","volume":1})")
                                        << QStringList{"volume x 1"};
        QTest::newRow("string volume") << QByteArray(R"({"type":"volume","volume":"0.3"})") << QStringList{};
        QTest::newRow("string volume for an app")
            << QByteArray(R"({"type":"volume","id":"x","volume":"0.3"})") << QStringList{};
        QTest::newRow("app without volume falls to system")
            << QByteArray(R"({"type":"volume","id":"x","system":0.4})") << QStringList{"system volume 0.4"};
        // The 0.9 belongs to an app that is not named, so it is passed over and the system gets
        // its own 0.1.
        QTest::newRow("empty id falls to system")
            << QByteArray(R"({"type":"volume","id":"","volume":0.9,"system":0.1})") << QStringList{"system volume 0.1"};
        QTest::newRow("string system") << QByteArray(R"({"type":"volume","system":"0.4"})") << QStringList{};
        QTest::newRow("boolean volume") << QByteArray(R"({"type":"volume","id":"x","volume":true})") << QStringList{};
        QTest::newRow("app mute") << QByteArray(R"({"type":"mute","id":"x"})") << QStringList{"mute x"};
        // For a mute the presence of `system` counts, not its value: even false toggles.
        QTest::newRow("system mute, any value")
            << QByteArray(R"({"type":"mute","system":false})") << QStringList{"system mute"};
        QTest::newRow("mute without target") << QByteArray(R"({"type":"mute"})") << QStringList{};
        QTest::newRow("id not a string") << QByteArray(R"({"type":"mute","id":7})") << QStringList{};
        QTest::newRow("unknown type") << QByteArray(R"({"type":"reset","id":"x"})") << QStringList{};
        QTest::newRow("no type") << QByteArray(R"({"id":"x","volume":0.5})") << QStringList{};
    }

    void apply()
    {
        QFETCH(QByteArray, command);
        QFETCH(QStringList, calls);
        RecordingMixer mixer;
        // apply() is static and takes the mixer as an argument, so the rules are tested without a
        // session or the service.
        CompanionRelay::apply(object(command), mixer);
        QCOMPARE(mixer.calls, calls);
    }

    void forgottenSessionIsReplaced()
    {
        startLive();
        // Copied, because the relay's own values change when the session is replaced.
        const QString first = *m_relay->sessionID();
        const QUrl firstURL = *m_relay->publicURL();
        m_service.forgetSessions();
        // An empty ID would end this wait too, and the live check follows at once, so the new
        // session must be in place when the change is seen.
        QTRY_VERIFY(m_relay->sessionID() != first);
        QVERIFY(m_relay->isLive());
        QVERIFY(m_relay->publicURL() != firstURL);
        QTRY_VERIFY(m_service.lastState(*m_relay->sessionID()));
    }

    void failedSyncIsReportedThenCleared_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("error"); // "*" for the platform's own text
        QTest::newRow("refused") << 500 << QByteArray() << false << "Companion sync failed (500).";
        QTest::newRow("refused with text") << 429 << QByteArray(R"({"error":"Slow down"})") << false << "Slow down";
        // A 200 still fails if its body is valid JSON but not an object.
        QTest::newRow("2xx without object") << 200 << QByteArray("[]") << false << "Companion sync failed (200).";
        QTest::newRow("dropped") << 0 << QByteArray() << true << "*";
    }

    void failedSyncIsReportedThenCleared()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, error);
        startLive();
        const LogCapture log(lcHub());
        // Answers every sync from here on, so the failures go on until the scripts are cleared
        // below.
        m_service.always(syncPath, {status, body, 0, drop});
        QTRY_VERIFY(!m_relay->isLive());
        const qsizetype failed = m_service.requests(syncPath).size();
        // The relay is no longer live but goes on syncing; three more failures give a repeated log
        // entry the chance to appear.
        QTRY_VERIFY(m_service.requests(syncPath).size() >= failed + 3);
        if (error == QLatin1String("*"))
            QVERIFY(!m_relay->lastError().value_or(QString()).isEmpty());
        else
            QCOMPARE(m_relay->lastError(), std::optional<QString>(error));
        // A failed sync does not discard the session: its ID is still there to be looked for in
        // the log.
        const QString session = *m_relay->sessionID();
        m_service.clearScripts();
        QTRY_VERIFY(m_relay->isLive());
        QVERIFY(!m_relay->lastError());
        // Once for the spell of failures, however many syncs failed, and
        // without the session or the secret.
        QCOMPARE(log.count(QStringLiteral("the companion relay refused a sync")), 1);
        QCOMPARE(log.count(session) + log.count(QString::fromUtf8(secret)), 0);
    }

    void slowSyncNeverOverlaps()
    {
        m_service.trackConcurrency(syncPath);
        // Each sync is answered after 2500 ms, far longer than the time between two ticks.
        m_service.always(syncPath, {0, {}, 2500});
        startLive();
        QTRY_COMPARE(m_service.requests(syncPath).size(), 1);
        QTest::qWait(1000); // about four ticks while the first sync is in flight, with room for a slow machine
        QCOMPARE(m_service.requests(syncPath).size(), 1);
        // The second sync can go out once the first is answered, some 2.5 seconds in; the long
        // limit leaves room for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requests(syncPath).size(), 2, 15000);
        QCOMPARE(m_service.maxConcurrent(syncPath), 1);
    }

    void stopWithoutSessionSendsNothing()
    {
        const qsizetype before = m_service.requests().size();
        m_relay->stop();
        QTest::qWait(200);
        QCOMPARE(m_service.requests().size(), before);
    }

    void stopEndsTheSession()
    {
        startLive();
        const QString id = *m_relay->sessionID();
        const qsizetype before = m_service.requests(endPath).size();
        m_relay->stop();
        // Checked without waiting: stop() clears the local state at once, and the DELETE reaches
        // the service later.
        QVERIFY(!m_relay->isLive());
        QVERIFY(!m_relay->sessionID());
        QVERIFY(!m_relay->publicURL());
        QVERIFY(!m_relay->isPolling());
        QTRY_COMPARE(m_service.requests(endPath).size(), before + 1);
        const FakeWebService::Request request = m_service.requests(endPath).constLast();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.path, QStringLiteral("api/companion/session/") + id);
        QCOMPARE(request.header("x-tessermoor-upload"), secret);
        QVERIFY(!m_service.sessionIDs().contains(id));
    }

    void goneEngineStopsTheSyncs()
    {
        startLive();
        QTRY_VERIFY(m_service.lastState(*m_relay->sessionID()));
        // The relay is neither stopped nor told; it has to find out by asking exists().
        m_mixer->alive = false;
        QTest::qWait(1000); // a sync already sent may still arrive
        const qsizetype count = m_service.requests(syncPath).size();
        QTest::qWait(500);
        QCOMPARE(m_service.requests(syncPath).size(), count);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output must be included after it or the
// program does not link.
TESSERMOOR_TEST_MAIN(CompanionRelayTests)
#include "CompanionRelayTests.moc"
