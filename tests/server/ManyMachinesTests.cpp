#include "support/TestMain.h"

#include "PrivatePostgres.h"
#include "ServerProcess.h"
#include "ServiceClient.h"

#include <QJsonArray>
#include <QTcpSocket>

#include <array>
#include <memory>

namespace {

QByteArray state(double volume)
{
    return QJsonDocument(QJsonObject{{"system", 0.5},
                                     {"systemMuted", false},
                                     {"apps", QJsonArray({QJsonObject{{"id", "app.a"}, {"name", "A"},
                                                                      {"volume", volume}, {"muted", false}}})}})
        .toJson(QJsonDocument::Compact);
}

// Two instances on one private PostgreSQL database and one shared file
// folder, holding syncs far longer than a test waits, and a relay session
// made through the first: its sync path, and its phone page as reached
// through the second.
struct TwoInstances {
    PrivatePostgres postgres;
    QTemporaryDir shared;
    std::unique_ptr<ServerProcess> first;
    std::unique_ptr<ServerProcess> second;
    QByteArray token;
    QString sync;
    QString phoneOnSecond;

    TwoInstances()
    {
        if (!postgres.isRunning())
            return;
        const QStringList options{"--database", postgres.address(), "--storage", shared.path(), "--hold", "120000"};
        first = std::make_unique<ServerProcess>(options);
        second = std::make_unique<ServerProcess>(options, first->token());
        token = first->token();
    }

    bool running() const { return first && first->running() && second->running(); }

    void openSession(ServiceClient& client)
    {
        const QJsonObject created = client.api("POST", first->base(), "api/companion/session", token).json();
        sync = "api/companion/session/" + created.value("id").toString() + "/sync";
        const QUrl phoneUrl(created.value("url").toString());
        phoneOnSecond = second->base().resolved(QUrl(phoneUrl.path().mid(1))).toString() + "#" + phoneUrl.fragment();
    }
};

} // namespace

// Two instances of the service on one PostgreSQL database and one shared
// file folder, as behind a load balancer: the desktop syncing through one
// and the phone posting through the other, then the first killed while the
// desktop goes on through the second.
class ManyMachinesTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoInstancesServeTheSameUsers()
    {
        TwoInstances two;
        QVERIFY(two.running());
        ServerProcess& first = *two.first;
        ServerProcess& second = *two.second;
        const QByteArray token = two.token;
        ServiceClient client;

        // A share made through one is fetched and deleted through the other.
        const HttpAnswer up = client.upload(first.base(), token, "kept in common");
        QCOMPARE(up.status, 201);
        const QString route = QUrl(up.json().value("url").toString()).path();
        QCOMPARE(client.unlock(second.base().resolved(QUrl(route.mid(1))).toString(), "pass1234").body,
                 QByteArray("kept in common"));

        // The desktop waits in a sync on the first (far longer than this
        // test waits); the phone's command, posted to the second, wakes it.
        two.openSession(client);
        const QString& sync = two.sync;
        const QString& onSecond = two.phoneOnSecond;
        QNetworkReply* waiting = client.start("POST", first.base().resolved(QUrl(sync)),
                                              {{"x-tessermoor-upload", token}, {"Content-Type", "application/json"}},
                                              state(0.8));
        QTest::qWait(300); // a command before the sync arrives would make no wake-up to test
        QVERIFY(!waiting->isFinished());
        QCOMPARE(client.phone("POST", onSecond, "volume", R"({"id":"app.a","volume":0.4})").status, 200);
        QTRY_VERIFY(waiting->isFinished());
        QCOMPARE(ServiceClient::finish(waiting).json().value("commands").toArray(),
                 QJsonArray({QJsonObject{{"type", "volume"}, {"id", "app.a"}, {"volume", 0.4}}}));
        QCOMPARE(client.phone("GET", onSecond, "status").json().value("apps").toArray().first().toObject().value("volume").toDouble(),
                 0.8);

        // The first goes; the desktop carries on through the second.
        first.kill();
        QCOMPARE(client.api("POST", second.base(), sync, token, state(0.4)).status, 200);
        QCOMPARE(client.phone("GET", onSecond, "status").json().value("apps").toArray().first().toObject().value("volume").toDouble(),
                 0.4);
        QCOMPARE(client.phone("POST", onSecond, "mute", R"({"id":"app.a","muted":true})").status, 200);
        QCOMPARE(client.api("POST", second.base(), sync, token, state(0.4)).json().value("commands").toArray(),
                 QJsonArray({QJsonObject{{"type", "mute"}, {"id", "app.a"}}}));
        QCOMPARE(client.api("DELETE", second.base(), "api/share/" + up.json().value("id").toString(), token).status, 200);
        QCOMPARE(QDir(two.shared.path()).entryList(QDir::Files).size(), 0);
        QVERIFY(!second.errors().contains(token));
    }

    // The database restarts under two instances: while it is down they
    // answer 503 (not 401, which would tell the desktop its token is bad),
    // and once it is back they serve again, the held syncs woken across
    // instances as before.
    void databaseRestartsUnderTheInstances()
    {
        TwoInstances two;
        QVERIFY(two.running());
        ServerProcess& first = *two.first;
        ServerProcess& second = *two.second;
        const QByteArray token = two.token;
        ServiceClient client;
        two.openSession(client);
        const QString& sync = two.sync;
        const QString& onSecond = two.phoneOnSecond;

        two.postgres.stop();
        for (ServerProcess* instance : {&first, &second}) {
            const HttpAnswer account = client.api("GET", instance->base(), "api/account", token);
            QCOMPARE(account.status, 503);
            QCOMPARE(account.header("retry-after"), QByteArray("1"));
        }
        QCOMPARE(client.api("POST", first.base(), sync, token, state(0.8)).status, 503);
        QCOMPARE(client.upload(second.base(), token, "later").status, 503);

        QVERIFY(two.postgres.restart());
        for (ServerProcess* instance : {&first, &second})
            QTRY_COMPARE(client.api("GET", instance->base(), "api/account", token).status, 200);
        QNetworkReply* waiting = client.start("POST", first.base().resolved(QUrl(sync)),
                                              {{"x-tessermoor-upload", token}, {"Content-Type", "application/json"}},
                                              state(0.8));
        QTest::qWait(300); // a command before the sync arrives would make no wake-up to test
        QVERIFY(!waiting->isFinished());
        QCOMPARE(client.phone("POST", onSecond, "volume", R"({"id":"app.a","volume":0.4})").status, 200);
        QTRY_VERIFY(waiting->isFinished());
        QCOMPARE(ServiceClient::finish(waiting).json().value("commands").toArray(),
                 QJsonArray({QJsonObject{{"type", "volume"}, {"id", "app.a"}, {"volume", 0.4}}}));
        QCOMPARE(client.upload(second.base(), token, "after").status, 201);
    }

    // Two uploads of one token through two instances at once, each of more
    // than half its quota: one is kept, the other refused, however their
    // bytes interleave.
    void twoInstancesShareOneQuota()
    {
        PrivatePostgres postgres;
        QVERIFY(postgres.isRunning());
        QTemporaryDir shared;
        const QStringList options{"--database", postgres.address(), "--storage", shared.path()};
        constexpr qint64 quota = 100000;
        QProcess add;
        add.start(ServerProcess::binary(), QStringList{"--data", shared.filePath("tokens"), "--database", postgres.address(),
                                                       "token", "add", "half", "--quota", QString::number(quota)});
        QVERIFY(add.waitForFinished(60000) && add.exitCode() == 0);
        const QByteArray token = add.readAllStandardOutput().trimmed().split('\n').last();
        ServerProcess first(options, token);
        QVERIFY2(first.running(), first.errors().constData());
        ServerProcess second(options, token);
        QVERIFY2(second.running(), second.errors().constData());

        // Each sends its head and half its form, past the file's start, then
        // the rest once both are under way.
        const QByteArray form = ServiceClient::uploadForm("TM-q", "pass1234", 7, "a.bin", QByteArray(quota * 6 / 10, 'q'));
        const QByteArray head = "POST /api/share/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                                "boundary=TM-q\r\nx-tessermoor-upload: " + token + "\r\nContent-Length: "
            + QByteArray::number(form.size()) + "\r\n\r\n";
        std::array<QTcpSocket, 2> sockets;
        const std::array<QUrl, 2> bases{first.base(), second.base()};
        for (int i = 0; i < 2; ++i) {
            sockets[i].connectToHost(QHostAddress::LocalHost, quint16(bases[i].port()));
            QVERIFY(sockets[i].waitForConnected(15000));
            sockets[i].write(head + form.left(form.size() / 2));
            QVERIFY(sockets[i].waitForBytesWritten(15000));
        }
        const QDir incoming(shared.filePath(".incoming"));
        // The first is writing its file; the second is refused or writing too.
        QTRY_VERIFY(incoming.entryList(QDir::Files).size() >= 1);
        QList<int> statuses;
        for (QTcpSocket& socket : sockets) {
            socket.write(form.mid(form.size() / 2));
            QVERIFY(socket.waitForBytesWritten(15000));
        }
        for (QTcpSocket& socket : sockets) {
            QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 60000);
            const QByteArray answer = socket.readAll();
            statuses.append(answer.mid(9, 3).toInt());
            if (statuses.last() == 413)
                QVERIFY(answer.contains(R"("code":"quota_exceeded")"));
        }
        std::sort(statuses.begin(), statuses.end());
        QCOMPARE(statuses, QList<int>({201, 413}));
        ServiceClient client;
        QCOMPARE(client.api("GET", second.base(), "api/account", token).json().value("used").toDouble(),
                 double(quota * 6 / 10));
        QCOMPARE(incoming.entryList(QDir::Files).size(), 0);
    }
};

TESSERMOOR_TEST_MAIN(ManyMachinesTests)
#include "ManyMachinesTests.moc"
