#include "support/ShareRig.h"
#include "support/TestMain.h"

#include "ServerProcess.h"
#include "ServiceClient.h"
#include "SmtpStandIn.h"

#include <QJsonArray>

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
        // 31 and 256 share no factor, so each run of 256 bytes holds every byte value once: 0, 31,
        // 62, up to 248, then 23. Zero bytes and line ends are thus among what must come back
        // unchanged.
        for (int i = 0; i < 300000; ++i)
            contents += char(i * 31 % 256);
        const TrayFile file = rig.addToTray(QStringLiteral("Q3 report \"final\".pdf"), contents);
        QVERIFY(!file.id.isEmpty());
        rig.actions.share(file.id, true, QStringLiteral("hunter22"), QString());
        // share() returns before the upload is done, so the link is polled for while events run.
        QTRY_COMPARE(rig.cloud.links().size(), 1);
        QCOMPARE(rig.cloud.lastError(), std::optional<QString>());
        const CloudShareResult link = rig.cloud.links().constFirst();
        QCOMPARE(link.size, contents.size());
        QVERIFY(link.url.toString().startsWith(server.base().toString()));

        ServiceClient client;
        QCOMPARE(client.send("GET", link.url).status, 200);
        // One character short of the real password, so a match on a prefix would show up here.
        QCOMPARE(client.unlock(link.url.toString(), "hunter2").status, 403);
        const HttpAnswer fetched = client.unlock(link.url.toString(), "hunter22");
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.body, contents);
        // The download carries the name the user knows, quotes and all.
        QCOMPARE(fetched.header("content-disposition"),
                 QByteArray("attachment; filename*=UTF-8''") + QUrl::toPercentEncoding(file.originalName));

        // Across a restart the share is still there.
        server.stop();
        server.start();
        QVERIFY(server.running());
        // The address is read again because the restarted server may listen on another port.
        rig.preferences.setValue(CloudShare::baseKey, server.base().toString());
        // Puts the old link's path on the new address. `mid(1)` drops the leading slash, which
        // makes the path relative, so it extends the base instead of replacing the base's own
        // path.
        const QUrl moved(server.base().resolved(QUrl(link.url.path().mid(1))));
        QCOMPARE(client.unlock(moved.toString(), "hunter22").body, contents);

        rig.actions.deleteCloudLink(link.id);
        QTRY_VERIFY(rig.cloud.links().isEmpty());
        // An empty list alone does not prove that the request has ended, so the client must be
        // idle too before the server is asked for the 404.
        QTRY_VERIFY(!rig.cloud.busy());
        QCOMPARE(rig.cloud.lastError(), std::optional<QString>());
        QCOMPARE(client.send("GET", moved).status, 404);
        // The stored file must be gone from the disk as well, not just its link.
        QCOMPARE(QDir(server.dataFolder() + QStringLiteral("/files")).entryList(QDir::Files).size(), 0);
        QVERIFY(!server.errors().contains(server.token()));
    }

    // Recipients get the link and its expiry through the mail server, never
    // the password; the reply says what happened per address.
    void recipientsAreMailed()
    {
        // Declared before the server, so its port is known for the options and it is destroyed
        // after the server.
        SmtpStandIn mail;
        ServerProcess server({"--smtp", QStringLiteral("smtp://127.0.0.1:%1").arg(mail.port()), "--mail-from",
                              "share@example.org"});
        QVERIFY2(server.running(), server.errors().constData());
        ServiceClient client;
        const HttpAnswer up = client.upload(server.base(), server.token(), "x", 2, "Sesame-Open-99", "plan.pdf",
                                            "ann@example.com, bounce@example.com");
        QCOMPARE(up.status, 201);
        // One refused recipient does not fail the upload: the status is still 201, and each
        // address is reported in one of the two arrays.
        QCOMPARE(up.json().value("emailed").toArray(), QJsonArray({"ann@example.com"}));
        const QJsonArray errors = up.json().value("emailErrors").toArray();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().toString().startsWith("bounce@example.com could not be e-mailed: the mail server refused it"),
                 qPrintable(errors.first().toString()));
        QCOMPARE(mail.messages.size(), 1);
        const SmtpStandIn::Message message = mail.messages.constFirst();
        QCOMPARE(message.from, QByteArray("<share@example.org>"));
        QCOMPARE(message.to, QList<QByteArray>{"<ann@example.com>"});
        QVERIFY(message.data.contains("To: ann@example.com\r\n"));
        QVERIFY(message.data.contains("Subject: A file was shared with you: plan.pdf\r\n"));
        QVERIFY(message.data.contains(up.json().value("url").toString().toUtf8()));
        // Looks for the password's first word only, so a copy broken further along would still be
        // found.
        QVERIFY(!message.data.contains("Sesame"));
    }
};

TESSERMOOR_TEST_MAIN(EndToEndTests)
#include "EndToEndTests.moc"
