#include "support/TestMain.h"

#include "ServiceBackends.h"
#include "ServiceClient.h"
#include "SmtpStandIn.h"
#include "server/SmtpMailer.h"

#include <QJsonArray>
#include <QMutex>
#include <QTcpSocket>

// What only the real service does: held syncs, e-mail rules, idle sessions,
// uploads cut short, and logs without secrets.
namespace {

constexpr qint64 pool = 2147483648LL;
const QByteArray state = R"({"system":0.5,"systemMuted":false,"apps":[{"id":"app.a","name":"A","volume":0.8,"muted":false}]})";

// Every message logged while it lives, of any category and level.
class AllMessages {
public:
    AllMessages() { s_previous = qInstallMessageHandler(&AllMessages::handle); }
    ~AllMessages() { qInstallMessageHandler(s_previous); }
    QStringList lines() const
    {
        const QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            const QMutexLocker lock(&s_mutex);
            s_lines.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message);
        }
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};

struct Session {
    QString id;
    QString url;
    QString sync() const { return "api/companion/session/" + id + "/sync"; }
};

Session openSession(ServiceClient& client, const QUrl& base, const QByteArray& token)
{
    const QJsonObject created = client.api("POST", base, "api/companion/session", token).json();
    return {created.value("id").toString(), created.value("url").toString()};
}

QNetworkReply* startSync(ServiceClient& client, const QUrl& base, const QByteArray& token, const Session& session)
{
    return client.start("POST", base.resolved(QUrl(session.sync())),
                        {{"x-tessermoor-upload", token}, {"Content-Type", "application/json"}}, state);
}

} // namespace

class ServiceTests : public QObject {
    Q_OBJECT

    static ServiceConfig holding(int holdMs)
    {
        ServiceConfig config;
        config.holdMs = holdMs;
        return config;
    }

private Q_SLOTS:
    // With no phone watching, a sync waits for the phone's next command and
    // answers with it as soon as it comes.
    void heldSyncAnswersWhenACommandArrives()
    {
        RealBackend service(holding(120000)); // far longer than the test waits
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const Session session = openSession(client, service.base(), token);
        QNetworkReply* held = startSync(client, service.base(), token, session);
        QTRY_COMPARE(service.server().heldSyncs(), 1);
        QVERIFY(!held->isFinished());

        QCOMPARE(client.phone("POST", session.url, "volume", R"({"id":"app.a","volume":0.3})").status, 200);
        QTRY_VERIFY(held->isFinished());
        const HttpAnswer answer = ServiceClient::finish(held);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value("commands").toArray(),
                 QJsonArray({QJsonObject{{"type", "volume"}, {"id", "app.a"}, {"volume", 0.3}}}));
        QCOMPARE(service.server().heldSyncs(), 0);
    }

    // A phone asking for the status wakes a held sync, and while it keeps
    // asking no sync waits (or this one would take the two minutes).
    void watchingPhoneEndsHolding()
    {
        RealBackend service(holding(120000));
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const Session session = openSession(client, service.base(), token);
        QNetworkReply* held = startSync(client, service.base(), token, session);
        QTRY_COMPARE(service.server().heldSyncs(), 1);
        QCOMPARE(client.phone("GET", session.url, "status").status, 200);
        QTRY_VERIFY(held->isFinished());
        QCOMPARE(ServiceClient::finish(held).json().value("commands").toArray(), QJsonArray());

        QNetworkReply* next = startSync(client, service.base(), token, session);
        QTRY_VERIFY(next->isFinished());
        QCOMPARE(ServiceClient::finish(next).status, 200);
        QCOMPARE(service.server().heldSyncs(), 0);
    }

    // The phone stops watching: after 30 s of silence syncs wait again.
    void syncsHoldAgainOnceThePhoneIsQuiet()
    {
        RealBackend service(holding(120000));
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const Session session = openSession(client, service.base(), token);
        client.phone("GET", session.url, "status");
        service.advance(31000);
        QNetworkReply* held = startSync(client, service.base(), token, session);
        QTRY_COMPARE(service.server().heldSyncs(), 1);
        // Ending the session answers it too.
        QCOMPARE(client.api("DELETE", service.base(), "api/companion/session/" + session.id, token).status, 200);
        QTRY_VERIFY(held->isFinished());
        QCOMPARE(service.server().heldSyncs(), 0);
    }

    // A mute asked again after the desktop took the first but before it
    // pushed a state showing it is not sent twice (or it would unmute).
    void repeatedMuteCountsTheOneDelivered()
    {
        RealBackend service(holding(0));
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const Session session = openSession(client, service.base(), token);
        const QByteArray muted = QByteArray(state).replace(R"("muted":false)", R"("muted":true)");
        const QByteArray mute = R"({"id":"app.a","muted":true})";
        const QJsonArray toggle{QJsonObject{{"type", "mute"}, {"id", "app.a"}}};
        const auto commands = [&](const QByteArray& pushed) {
            return client.api("POST", service.base(), session.sync(), token, pushed).json().value("commands").toArray();
        };
        QCOMPARE(commands(state), QJsonArray());
        QCOMPARE(client.phone("POST", session.url, "mute", mute).status, 200);
        QCOMPARE(commands(state), toggle); // built before the desktop applied it
        QCOMPARE(client.phone("POST", session.url, "mute", mute).status, 200);
        QCOMPARE(commands(muted), QJsonArray());
        QCOMPARE(client.phone("POST", session.url, "mute", mute).status, 200);
        QCOMPARE(commands(muted), QJsonArray());
        // Unmuting is a toggle again.
        QCOMPARE(client.phone("POST", session.url, "mute", R"({"id":"app.a","muted":false})").status, 200);
        QCOMPARE(commands(muted), toggle);
    }

    void heldSyncGivesUp()
    {
        RealBackend service(holding(300));
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const Session session = openSession(client, service.base(), token);
        const HttpAnswer answer = client.api("POST", service.base(), session.sync(), token, state);
        QCOMPARE(answer.json(), QJsonObject({{"commands", QJsonArray()}}));
    }

    void idleSessionsEnd()
    {
        RealBackend service(holding(0));
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const Session session = openSession(client, service.base(), token);
        service.advance(9 * 60000);
        QCOMPARE(client.api("POST", service.base(), session.sync(), token, state).status, 200);
        service.advance(9 * 60000); // ten minutes after the first push, nine after the last
        QCOMPARE(client.api("POST", service.base(), session.sync(), token, state).status, 200);
        service.advance(11 * 60000);
        QCOMPARE(client.api("POST", service.base(), session.sync(), token, state).status, 404);
        QCOMPARE(client.phone("GET", session.url, "status").status, 404);
    }

    void phonePageIsTheHubs()
    {
        RealBackend service;
        ServiceClient client;
        const Session session = openSession(client, service.base(), service.addToken(pool));
        QFile page(qEnvironmentVariable("TESSERMOOR_SOURCE_DIR") + QStringLiteral("/src/Hub/phone/index.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QUrl address = QUrl(session.url).adjusted(QUrl::RemoveFragment);
        for (const QString& suffix : {QString(), QStringLiteral("/")}) {
            const HttpAnswer answer = client.send("GET", QUrl(address.toString() + suffix));
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, page.readAll());
            page.seek(0);
        }
    }

    void noMailWithoutSmtp()
    {
        RealBackend service({}, RealBackend::Mail::NotSetUp);
        ServiceClient client;
        const HttpAnswer up = client.upload(service.base(), service.addToken(pool), "x", 7, "pass1234", "a",
                                           "ann@example.com bob@example.com");
        QCOMPARE(up.status, 201);
        QCOMPARE(up.json().value("emailed").toArray(), QJsonArray());
        QCOMPARE(up.json().value("emailErrors").toArray(),
                 QJsonArray({"E-mail is not set up on this server.", "E-mail is not set up on this server."}));
    }

    // Ten recipients an upload, fifty a day; the message has the link and
    // the expiry, never the password.
    void mailLimitsAndContents()
    {
        RealBackend service;
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        QByteArray twelve;
        for (int i = 0; i < 12; ++i)
            twelve += "r" + QByteArray::number(i) + "@example.com ";
        const HttpAnswer up = client.upload(service.base(), token, "x", 3, "sesame-open", "plan.pdf", twelve);
        QCOMPARE(up.json().value("emailed").toArray().size(), 10);
        QCOMPARE(up.json().value("emailErrors").toArray().size(), 2);
        QVERIFY(up.json().value("emailErrors").toArray().first().toString().contains("at most 10 recipients per upload"));
        const RecordingMailer::Message message = service.mailer().messages.constFirst();
        QCOMPARE(message.to, QStringLiteral("r0@example.com"));
        QVERIFY(message.text.contains(up.json().value("url").toString()));
        QVERIFY(message.subject.contains("plan.pdf"));
        QVERIFY(!message.text.contains("sesame") && !message.subject.contains("sesame"));
        const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(qint64(up.json().value("expiresAt").toDouble()), Qt::UTC);
        QVERIFY(message.text.contains(expiry.toString(QStringLiteral("d MMMM yyyy"))));

        QByteArray ten;
        for (int i = 0; i < 10; ++i)
            ten += "s" + QByteArray::number(i) + "@example.com,";
        for (int upload = 0; upload < 4; ++upload)
            QCOMPARE(client.upload(service.base(), token, "x", 1, "pass1234", "a", ten).json().value("emailed").toArray().size(), 10);
        const HttpAnswer over = client.upload(service.base(), token, "x", 1, "pass1234", "a", "late@example.com");
        QCOMPARE(over.status, 201);
        QCOMPARE(over.json().value("emailed").toArray(), QJsonArray());
        QVERIFY(over.json().value("emailErrors").toArray().first().toString().contains("at most 50 recipients a day"));
        service.advance(86400000LL + 1000);
        QCOMPARE(client.upload(service.base(), token, "x", 1, "pass1234", "a", "late@example.com").json().value("emailed").toArray(),
                 QJsonArray({"late@example.com"}));
    }

    // A slow mail server holds back only the upload that mails: the
    // service answers other requests meanwhile, and the upload once the
    // mail has gone.
    void slowMailHoldsOnlyItsUpload()
    {
        SmtpStandIn mail;
        mail.hold();
        SmtpMailer mailer(QStringLiteral("smtp://127.0.0.1:%1").arg(mail.port()), QStringLiteral("share@example.org"));
        ServiceConfig config = holding(0);
        config.mailer = &mailer;
        RealBackend service(config, RealBackend::Mail::Given);
        ServiceClient client;
        const QByteArray token = service.addToken(pool);
        const QByteArray form = ServiceClient::uploadForm("TM-m", "pass1234", 7, "a.txt", "x", "ann@example.com");
        QNetworkReply* upload = client.start("POST", service.base().resolved(QUrl("api/share/upload")),
                                             {{"Content-Type", "multipart/form-data; boundary=TM-m"},
                                              {"x-tessermoor-upload", token}},
                                             form);
        QTRY_VERIFY(mail.holdsOne());

        QCOMPARE(client.api("GET", service.base(), "api/account", token).json().value("used").toDouble(), 1.0);
        const Session session = openSession(client, service.base(), token);
        QCOMPARE(client.api("POST", service.base(), session.sync(), token, state).status, 200);
        QVERIFY(!upload->isFinished());

        mail.release();
        const HttpAnswer answer = ServiceClient::finish(upload);
        QCOMPARE(answer.status, 201);
        QCOMPARE(answer.json().value("emailed").toArray(), QJsonArray({"ann@example.com"}));
    }

    // Wrong passwords sent all at once are held to the limit as well as
    // ones sent in turn, though each is checked on a worker.
    void parallelWrongPasswordsMeetTheLimit()
    {
        RealBackend service;
        ServiceClient client;
        const QString link = client.upload(service.base(), service.addToken(pool), "x").json().value("url").toString();
        constexpr int attempts = 16;
        QList<QNetworkReply*> replies;
        for (int i = 0; i < attempts; ++i)
            replies.append(client.start("POST", QUrl(link), {{"Content-Type", "application/x-www-form-urlencoded"}},
                                        "password=wrong" + QByteArray::number(i)));
        QMap<int, int> statuses;
        for (QNetworkReply* reply : replies)
            ++statuses[ServiceClient::finish(reply).status];
        QCOMPARE(statuses.value(403), 10);
        QCOMPARE(statuses.value(429), attempts - 10);
        QCOMPARE(client.unlock(link, "pass1234").status, 429);
    }

    // A client that goes halfway through leaves no file, no record and no
    // reserved room behind.
    void uploadCutShortLeavesNothing()
    {
        RealBackend service;
        ServiceClient client;
        const qint64 quota = 50000;
        const QByteArray token = service.addToken(quota);
        const QByteArray form = ServiceClient::uploadForm("TM-b", "pass1234", 7, "a.bin", QByteArray(quota, 'q'));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(service.base().port()));
        QVERIFY(socket.waitForConnected(15000));
        socket.write("POST /api/share/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=TM-b\r\n"
                     "x-tessermoor-upload: " + token + "\r\nContent-Length: " + QByteArray::number(form.size())
                     + "\r\n\r\n" + form.left(form.size() / 2));
        QVERIFY(socket.waitForBytesWritten(15000));
        const QDir incoming(service.dataPath() + QStringLiteral("/files/.incoming"));
        QTRY_COMPARE(incoming.entryList(QDir::Files).size(), 1);
        socket.abort();
        QTRY_COMPARE(incoming.entryList(QDir::Files).size(), 0);
        QCOMPARE(service.storedFiles(), 0);
        // The whole quota is there to use.
        QCOMPARE(client.upload(service.base(), token, QByteArray(quota, 'q')).status, 201);
        QCOMPARE(client.api("GET", service.base(), "api/account", token).json().value("used").toDouble(), double(quota));
    }

    // Nothing logged while everything is used carries a token, a password,
    // a pairing key or a link's route.
    void logsCarryNoSecrets()
    {
        AllMessages messages;
        QLoggingCategory::setFilterRules(QStringLiteral("tessermoor.*=true"));
        QStringList secrets;
        {
            RealBackend service(holding(0));
            ServiceClient client;
            const QByteArray token = service.addToken(pool);
            secrets << QString::fromLatin1(token);
            const HttpAnswer up = client.upload(service.base(), token, "x", 7, "Sesame-Open-99", "a", "ann@example.com");
            const QString link = up.json().value("url").toString();
            secrets << QStringLiteral("Sesame-Open-99") << link.section(QLatin1Char('/'), -1);
            client.unlock(link, "Wrong-Guess-77");
            secrets << QStringLiteral("Wrong-Guess-77");
            client.unlock(link, "Sesame-Open-99");
            const Session session = openSession(client, service.base(), token);
            const QUrl url(session.url);
            secrets << url.fragment().section(QLatin1Char('='), 1) << url.path().section(QLatin1Char('/'), -1);
            client.api("POST", service.base(), session.sync(), token, state);
            client.phone("POST", session.url, "mute", R"({"system":true})");
            client.phone("GET", session.url, "status", {}, QByteArray("Bad-Key-55"));
            secrets << QStringLiteral("Bad-Key-55");
            service.revoke(token);
            client.api("GET", service.base(), "api/account", token);
        }
        QLoggingCategory::setFilterRules(QString());
        const QStringList lines = messages.lines();
        QVERIFY(lines.filter(QStringLiteral("tessermoor.server")).size() >= 2); // it did log
        for (const QString& secret : secrets) {
            QVERIFY(secret.size() >= 8);
            QVERIFY2(lines.filter(secret).isEmpty(), qPrintable(lines.filter(secret).join('\n')));
        }
    }
};

TESSERMOOR_TEST_MAIN(ServiceTests)
#include "ServiceTests.moc"
