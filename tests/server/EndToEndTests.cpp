#include "support/ShareRig.h"
#include "support/TestMain.h"

#include "ServerProcess.h"
#include "ServiceClient.h"

#include <QDir>

// The desktop program's own share client against tessermoor-server run as
// it is installed: a tray file shared from the share view's actions,
// fetched through its link with the password, deleted; and it all survives
// the service's restart.
class EndToEndTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shareFetchAndDelete()
    {
        ServerProcess server;
        QVERIFY2(server.running(), server.errors().constData());
        ShareRig rig;
        rig.preferences.setValue(CloudShare::baseKey, server.base().toString());
        rig.preferences.setValue(CloudShare::secretKey, QString::fromLatin1(server.token()));

        QByteArray contents;
        for (int i = 0; i < 300000; ++i)
            contents += char(i * 31 % 256);
        const TrayFile file = rig.addToTray(QStringLiteral("Q3 report \"final\".pdf"), contents);
        QVERIFY(!file.id.isEmpty());
        rig.actions.share(file.id, true, QStringLiteral("hunter22"), QString());
        QTRY_COMPARE(rig.cloud.links().size(), 1);
        QCOMPARE(rig.cloud.lastError(), std::optional<QString>());
        const CloudShareResult link = rig.cloud.links().constFirst();
        QCOMPARE(link.size, contents.size());
        QVERIFY(link.url.toString().startsWith(server.base().toString()));

        ServiceClient client;
        QCOMPARE(client.send("GET", link.url).status, 200);
        QCOMPARE(client.unlock(link.url.toString(), "hunter2").status, 403);
        const HttpAnswer fetched = client.unlock(link.url.toString(), "hunter22");
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, contents);
        // The download is named as the client named the upload.
        QCOMPARE(fetched.header("content-disposition"),
                 QByteArray("attachment; filename*=UTF-8''") + QUrl::toPercentEncoding(file.storedName));

        // Across a restart the share is still there.
        server.stop();
        server.start();
        QVERIFY(server.running());
        rig.preferences.setValue(CloudShare::baseKey, server.base().toString());
        const QUrl moved(server.base().resolved(QUrl(link.url.path().mid(1))));
        QCOMPARE(client.unlock(moved.toString(), "hunter22").body, contents);

        rig.actions.deleteCloudLink(link.id);
        QTRY_VERIFY(rig.cloud.links().isEmpty());
        QTRY_VERIFY(!rig.cloud.busy());
        QCOMPARE(rig.cloud.lastError(), std::optional<QString>());
        QCOMPARE(client.send("GET", moved).status, 404);
        QCOMPARE(QDir(server.dataFolder() + QStringLiteral("/files")).entryList(QDir::Files).size(), 0);
        QVERIFY(!server.errors().contains(server.token()));
    }
};

TESSERMOOR_TEST_MAIN(EndToEndTests)
#include "EndToEndTests.moc"
