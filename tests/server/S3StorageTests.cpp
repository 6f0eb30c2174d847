#include "support/TestMain.h"

#include "S3StandIn.h"
#include "ServerProcess.h"
#include "ServiceClient.h"
#include "server/S3FileStore.h"

#include <QDir>
#include <QTcpSocket>

// The service with its files in an S3 bucket: where a bucket is, and the
// program against an S3 stand-in (uploads of several parts, the store
// going away, uploads cut short, missing keys).
namespace {

// Reproducible bytes from 0 to 250: index 0 gives 0, index 1 gives 7919 % 251 = 138. Without the i
// / 4093 term the run would repeat every 251 bytes; with it the run shifts by one at each multiple
// of 4093, which makes a misplaced or repeated piece easier to catch.
QByteArray pattern(qsizetype size)
{
    // Left uninitialized because the loop writes each byte before anything reads it.
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 7919 + i / 4093) % 251);
    return out;
}

// Counts the files waiting in the service's spool folder, hidden ones too. A folder that does not
// exist counts as 0.
int spooled(const ServerProcess& server)
{
    return int(QDir(server.dataFolder() + QStringLiteral("/s3-spool")).entryList(QDir::Files | QDir::Hidden).size());
}

// The program with its files in the bucket of a stand-in of its own.
struct ProgramOnS3 {
    S3StandIn s3;
    ServerProcess server{{"--storage", s3.storage()}};
    ServiceClient client;

    bool running() const { return s3.running() && server.running(); }
    // The bytes charged to the account, asked of the service itself, so a test can tell whether a
    // failed upload was still counted.
    double used() { return client.api("GET", server.base(), "api/account", server.token()).json().value("used").toDouble(); }
};

} // namespace

class S3StorageTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other tests, and a child process copies the environment
    // when it starts, so the keys are there for each server.
    void initTestCase()
    {
        // The stand-in's keys, for the servers this test starts.
        qputenv("AWS_ACCESS_KEY_ID", S3StandIn::key);
        qputenv("AWS_SECRET_ACCESS_KEY", S3StandIn::key);
    }

    void locations_data()
    {
        // Each row gives a location as typed, then the host and the object address expected from
        // it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("host"); // empty: refused
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("AWS, bucket in the host") << "s3://shares?region=eu-west-1" << QByteArray("shares.s3.eu-west-1.amazonaws.com")
                                                 << QByteArray("https://shares.s3.eu-west-1.amazonaws.com/ID");
        // A dot in the bucket name would add a level to the host name, which a wildcard
        // certificate does not cover, so the bucket moves into the path. With no region given,
        // us-east-1 is used.
        QTest::newRow("AWS, dotted bucket in the path") << "s3://my.shares" << QByteArray("s3.us-east-1.amazonaws.com")
                                                        << QByteArray("https://s3.us-east-1.amazonaws.com/my.shares/ID");
        QTest::newRow("own endpoint, path style") << "s3://shares?endpoint=https://s3.example.org:9000&region=garage"
                                                  << QByteArray("s3.example.org:9000")
                                                  << QByteArray("https://s3.example.org:9000/shares/ID");
        // Port 443 is the default for https, so neither the host nor the address may carry it.
        QTest::newRow("default port left out") << "s3://shares?endpoint=https://s3.example.org:443"
                                               << QByteArray("s3.example.org") << QByteArray("https://s3.example.org/shares/ID");
        // Unencrypted http is accepted for the loopback address; the next row has the same scheme
        // with another host and is refused.
        QTest::newRow("plain http to this machine") << "s3://shares?endpoint=http://127.0.0.1:9000"
                                                    << QByteArray("127.0.0.1:9000") << QByteArray("http://127.0.0.1:9000/shares/ID");
        QTest::newRow("plain http elsewhere") << "s3://shares?endpoint=http://s3.example.org" << QByteArray() << QByteArray();
        QTest::newRow("no bucket") << "s3://?endpoint=https://s3.example.org" << QByteArray() << QByteArray();
        QTest::newRow("upper-case bucket") << "s3://Shares" << QByteArray() << QByteArray();
        QTest::newRow("a path after the bucket") << "s3://shares/files" << QByteArray() << QByteArray();
        QTest::newRow("endpoint of another scheme") << "s3://shares?endpoint=ftp://s3.example.org" << QByteArray()
                                                    << QByteArray();
        QTest::newRow("odd region") << "s3://shares?region=eu/west" << QByteArray() << QByteArray();
    }

    void locations()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, url);
        QString error;
        const auto location = S3Location::parse(text, &error);
        // An empty expected host marks a row that must be refused, and a refusal must come with a
        // message.
        QCOMPARE(location.has_value(), !host.isEmpty());
        if (!location) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(location->host(), host);
        QCOMPARE(location->objectUrl("ID", {}).toEncoded(), url);
    }

    void largeFileInPartsUpAndDown()
    {
        if (!S3StandIn::missing().isEmpty())
            QSKIP(qPrintable(S3StandIn::missing()));
        ProgramOnS3 rig;
        QVERIFY2(rig.running(), rig.server.errors());
        // These are references to the members of rig, not copies, so rig still owns the processes
        // and they end with it.
        auto& [s3, server, client] = rig;
        // Two whole parts and a short one.
        const QByteArray file = pattern(2 * S3FileStore::defaultPartBytes + 12345);
        const HttpAnswer up = client.upload(server.base(), server.token(), file);
        QCOMPARE(up.status, 201);
        // One object although three parts were sent: the parts must have been joined. The empty
        // spool shows that nothing stays on disk once the upload is answered.
        QCOMPARE(s3.objects(), 1);
        QCOMPARE(spooled(server), 0);
        const HttpAnswer got = client.unlock(up.json().value("url").toString(), "pass1234");
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body.size(), file.size());
        // Compared with QVERIFY after the sizes, so a mismatch does not try to print megabytes of
        // data.
        QVERIFY(got.body == file);
        QCOMPARE(client.api("DELETE", server.base(), "api/share/" + up.json().value("id").toString(), server.token()).status,
                 200);
        // Polled, because the object may go a little after the request to delete it is answered.
        QTRY_COMPARE_WITH_TIMEOUT(s3.objects(), 0, 30000);
    }

    void storeAwayRefusesTheUploadAndKeepsNothing()
    {
        if (!S3StandIn::missing().isEmpty())
            QSKIP(qPrintable(S3StandIn::missing()));
        ProgramOnS3 rig;
        QVERIFY2(rig.running(), rig.server.errors());
        auto& [s3, server, client] = rig;
        s3.stop();
        // The first size fits in one part; the second is one byte over, so it takes two.
        for (const qsizetype size : {qsizetype(3000), qsizetype(S3FileStore::defaultPartBytes + 1)}) {
            const HttpAnswer up = client.upload(server.base(), server.token(), pattern(size));
            QCOMPARE(up.status, 500);
            QVERIFY(!up.json().value("error").toString().isEmpty());
            // Waiting here also keeps the files of one upload from being counted against the next.
            QTRY_COMPARE_WITH_TIMEOUT(spooled(server), 0, 30000);
        }
        QCOMPARE(rig.used(), 0.0);
        // It said why, and nothing of its keys or signatures.
        const QByteArray log = server.errors();
        QVERIFY2(log.contains("S3 storage"), log);
        for (const QByteArray& secret : {QByteArray(S3StandIn::key), QByteArray("Signature="), QByteArray("AWS4-HMAC")})
            QVERIFY2(!log.contains(secret), secret);
        // stop() leaves the port number in place and start() passes it on, so the endpoint the
        // server was given when it started is valid again.
        s3.start(); // on the same port: the service takes files again
        QVERIFY(s3.running());
        QCOMPARE(client.upload(server.base(), server.token(), pattern(3000)).status, 201);
        QCOMPARE(s3.objects(), 1);
    }

    void uploadCutShortLeavesNothing()
    {
        if (!S3StandIn::missing().isEmpty())
            QSKIP(qPrintable(S3StandIn::missing()));
        ProgramOnS3 rig;
        QVERIFY2(rig.running(), rig.server.errors());
        auto& [s3, server, client] = rig;
        // A body of a little over three parts, of which half is sent: about one and a half parts,
        // enough to fill one and break off in the next.
        const QByteArray form = ServiceClient::uploadForm("TM-b", "pass1234", 7, "a.bin",
                                                          pattern(3 * S3FileStore::defaultPartBytes));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(server.base().port()));
        QVERIFY(socket.waitForConnected(15000));
        // Content-Length promises the whole form, so the server has to keep waiting for the rest.
        socket.write("POST /api/share/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=TM-b\r\n"
                     "x-tessermoor-upload: " + server.token() + "\r\nContent-Length: " + QByteArray::number(form.size())
                     + "\r\n\r\n" + form.left(form.size() / 2));
        // write() only fills the socket's buffer. Without this loop, abort() would throw away what
        // had not been sent yet.
        while (socket.bytesToWrite() > 0)
            QVERIFY(socket.waitForBytesWritten(30000));
        // A part is spooled or on its way before the client goes.
        QTRY_VERIFY_WITH_TIMEOUT(spooled(server) > 0, 30000);
        socket.abort();
        // The wait comes before the other two checks, so they look at the state after the server
        // has noticed the broken connection and tidied up.
        QTRY_COMPARE_WITH_TIMEOUT(spooled(server), 0, 30000);
        QCOMPARE(s3.objects(), 0);
        QCOMPARE(rig.used(), 0.0);
    }

    void missingKeysRefused()
    {
        QTemporaryDir dir;
        QProcess program;
        // initTestCase has set both keys for this process, so the secret one is taken out of a
        // copy given to this program alone; the other tests keep theirs.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
        program.setProcessEnvironment(environment);
        program.start(ServerProcess::binary(), {"--data", dir.path(), "--listen", "127.0.0.1:0", "--storage",
                                                "s3://shares?endpoint=http://127.0.0.1:9"});
        // The program has to end by itself: a server that started despite the missing key would
        // run on until this wait fails.
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(program.readAllStandardError().contains("AWS_SECRET_ACCESS_KEY"));
    }
};

TESSERMOOR_TEST_MAIN(S3StorageTests)
#include "S3StorageTests.moc"
