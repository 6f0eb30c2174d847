#include "support/TestMain.h"

#include "PrivatePostgres.h"
#include "ServerProcess.h"
#include "ServiceClient.h"

#include <QJsonArray>

namespace {

QByteArray state(double volume)
{
    return QJsonDocument(QJsonObject{{"system", 0.5},
                                     {"systemMuted", false},
                                     {"apps", QJsonArray({QJsonObject{{"id", "app.a"}, {"name", "A"},
                                                                      {"volume", volume}, {"muted", false}}})}})
        .toJson(QJsonDocument::Compact);
}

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
        PrivatePostgres postgres;
        QVERIFY(postgres.isRunning());
        QTemporaryDir shared;
        const QStringList options{"--database", postgres.address(), "--storage", shared.path(), "--hold", "120000"};
        ServerProcess first(options);
        QVERIFY2(first.running(), first.errors().constData());
        ServerProcess second(options, first.token());
        QVERIFY2(second.running(), second.errors().constData());
        const QByteArray token = first.token();
        ServiceClient client;

        // A share made through one is fetched and deleted through the other.
        const HttpAnswer up = client.upload(first.base(), token, "kept in common");
        QCOMPARE(up.status, 201);
        const QString route = QUrl(up.json().value("url").toString()).path();
        QCOMPARE(client.unlock(second.base().resolved(QUrl(route.mid(1))).toString(), "pass1234").body,
                 QByteArray("kept in common"));

        // The desktop waits in a sync on the first (far longer than this
        // test waits); the phone's command, posted to the second, wakes it.
        const QJsonObject created = client.api("POST", first.base(), "api/companion/session", token).json();
        const QString sync = "api/companion/session/" + created.value("id").toString() + "/sync";
        const QUrl phoneUrl(created.value("url").toString());
        const QString onSecond = second.base().resolved(QUrl(phoneUrl.path().mid(1))).toString() + "#"
            + phoneUrl.fragment();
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
        QCOMPARE(QDir(shared.path()).entryList(QDir::Files).size(), 0);
        QVERIFY(!second.errors().contains(token));
    }
};

TESSERMOOR_TEST_MAIN(ManyMachinesTests)
#include "ManyMachinesTests.moc"
