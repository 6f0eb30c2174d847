/*
 * Tests the service's building blocks directly (form reader, password and token secrets, command
 * line, record store) and runs the real program for its token commands and its failures. Two
 * helpers carry most of the work: readForm cuts a body into pieces and collects the parts the
 * reader reports, and server runs the program to its end and returns its exit code and output.
 * Tests that store records do so in a temporary folder of their own, so they share no state and
 * can run in any order. The table tests get their rows from the function of the same name ending
 * in _data.
 */
#include "support/TestMain.h"

#include "server/MultipartReader.h"
#include "server/RecordStore.h"
#include "server/Secrets.h"
#include "server/ServerCommandLine.h"

#include <QProcess>

namespace {

// What the reader reported for one part. An absent fileName means that the header had none, which
// is not the same as an empty one; ended shows that the end of the part was reported too.
struct ReadPart {
    QByteArray name;
    std::optional<QString> fileName;
    QByteArray data;
    bool ended = false;
};

// Feeds `body` to a reader in pieces of `step` bytes; the parts it read.
QList<ReadPart> readForm(const QByteArray& boundary, const QByteArray& body, qsizetype step, bool* ok)
{
    QList<ReadPart> parts;
    // The callbacks stand for the start of a part, some of its bytes and its end. Bytes may come
    // in several calls, so they are appended, and parts.last() relies on the start being reported
    // first.
    MultipartReader reader(boundary, {[&](const MultipartReader::Part& part) {
                                          parts.append({part.name, part.fileName, {}, false});
                                          return true;
                                      },
                                      [&](QByteArrayView bytes) {
                                          parts.last().data.append(bytes);
                                          return true;
                                      },
                                      [&] {
                                          parts.last().ended = true;
                                          return true;
                                      }});
    *ok = true;
    // The last piece may be shorter: 12 bytes in steps of 5 go in as 5, 5 and 2. feed() stands
    // left of && so that it is still called after a refusal, while the result stays false once a
    // piece has failed.
    for (qsizetype at = 0; at < body.size(); at += step)
        *ok = reader.feed(QByteArrayView(body).sliced(at, std::min(step, body.size() - at))) && *ok;
    *ok = *ok && reader.finished();
    // By here ok also covers finished(), so a body that merely stops early does not pass although
    // each piece was accepted.
    return parts;
}

// A form of two parts, a password field and then a file. The line break before a boundary belongs
// to the delimiter and not to the data, which is why fileBytes must come back without it.
QByteArray form(const QByteArray& boundary, const QByteArray& fileBytes, const QByteArray& fileName = "a.bin")
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsecret word\r\n--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName
        + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + fileBytes + "\r\n--" + boundary + "--\r\n";
}

// The exit code of -1 stays when the program did not finish in time, so a check for 0 or 1 fails
// in that case.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for the program to end, so it suits commands that finish by themselves, not one that goes
// on serving.
Run server(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("TESSERMOOR_SERVER_BINARY"), arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class ServerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pieces of any size read the same form; a file holding what looks like
    // the start of a boundary keeps those bytes.
    void multipartReadsPiecewise_data()
    {
        QTest::addColumn<QByteArray>("fileBytes");
        QTest::addColumn<qsizetype>("step");
        // Every prefix of the delimiter, but never all of it (a boundary never
        // occurs inside a part).
        const QByteArray tricky = "\r\n--TM-XY\r\n-\r\n--TM-XYz\r" + QByteArray(3000, 'z') + "\r\n--TM-XY";
        // A step of 1 cuts the form at each possible place, inside delimiters and headers too,
        // while 100000 is more than the whole form and feeds it in one piece. The loop variable is
        // a qsizetype because the type streamed into a row must match its column.
        for (const qsizetype step : {1, 2, 7, 64, 100000}) {
            QTest::addRow("plain, %lld at a time", qlonglong(step)) << QByteArray("hello") << step;
            QTest::addRow("boundary-like bytes, %lld at a time", qlonglong(step)) << tricky << step;
        }
        // With no bytes between the header's blank line and the next delimiter, the part must
        // still be reported, begun and ended.
        QTest::addRow("empty file") << QByteArray() << qsizetype(5);
    }

    void multipartReadsPiecewise()
    {
        QFETCH(QByteArray, fileBytes);
        QFETCH(qsizetype, step);
        bool ok = false;
        const auto parts = readForm("TM-XYZ", form("TM-XYZ", fileBytes), step, &ok);
        QVERIFY(ok);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].name, QByteArray("password"));
        QCOMPARE(parts[0].data, QByteArray("secret word"));
        // The password part has no filename in its header, and this is what sets a plain field
        // apart from a file.
        QVERIFY(!parts[0].fileName);
        QCOMPARE(parts[1].name, QByteArray("file"));
        QCOMPARE(parts[1].fileName, QStringLiteral("a.bin"));
        QCOMPARE(parts[1].data, fileBytes);
        QVERIFY(parts[1].ended);
    }

    // What the client writes as is: a name with quotes and slashes.
    void multipartKeepsOddFileNames()
    {
        bool ok = false;
        // The name holds quotes itself, so the reader cannot stop at the first one after
        // filename=. It must also keep the slashes and dots as they came.
        const auto parts = readForm("b", form("b", "x", "../../etc/pa\"ss\"wd"), 3, &ok);
        QVERIFY(ok);
        QCOMPARE(parts.value(1).fileName, QStringLiteral("../../etc/pa\"ss\"wd"));
    }

    void multipartRefusesMalformedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        // The form ends in --b-- and a line break, seven bytes; dropping six leaves a lone hyphen,
        // so the closing delimiter never comes.
        QTest::newRow("cut short") << form("b", "abc").chopped(6);
        QTest::newRow("no disposition") << QByteArray("--b\r\nContent-Type: x\r\n\r\nabc\r\n--b--\r\n");
        // The first line begins with the right boundary but goes on with XX, so a comparison of
        // the beginning alone would wrongly accept it.
        QTest::newRow("junk after boundary") << QByteArray("--bXX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n");
        QTest::newRow("endless header") << "--b\r\n" + QByteArray(40000, 'h');
        QTest::newRow("nothing") << QByteArray();
    }

    void multipartRefusesMalformedBodies()
    {
        QFETCH(QByteArray, body);
        // Starts as the opposite of the result wanted, so the check cannot pass on the initial
        // value.
        bool ok = true;
        readForm("b", body, 5, &ok);
        QVERIFY(!ok);
    }

    void boundaryOfContentType_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("boundary");
        QTest::newRow("client's") << "multipart/form-data; boundary=TM-1234" << QByteArray("TM-1234");
        QTest::newRow("quoted") << "multipart/form-data; boundary=\"a b\"" << QByteArray("a b");
        // A boundary counts only with the multipart/form-data type; an empty result stands for
        // none.
        QTest::newRow("other type") << "text/plain; boundary=x" << QByteArray();
        QTest::newRow("none") << "multipart/form-data" << QByteArray();
    }

    void boundaryOfContentType()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, boundary);
        QCOMPARE(MultipartReader::boundaryOf(contentType), boundary);
    }

    void passwordsAreArgon2id()
    {
        const QString hash = Secrets::hashPassword("correct horse");
        QVERIFY2(hash.startsWith(QLatin1String("$argon2id$")), qPrintable(hash));
        QVERIFY(!hash.contains(QLatin1String("correct")));
        // The encoded hash carries its own salt and settings, so the password and this string are
        // all that verifying needs.
        QVERIFY(Secrets::verifyPassword("correct horse", hash));
        QVERIFY(!Secrets::verifyPassword("correct hors", hash));
        // A damaged or empty hash must count as a wrong password, not as a match or a crash.
        QVERIFY(!Secrets::verifyPassword("correct horse", QStringLiteral("$argon2id$v=19$garbage")));
        QVERIFY(!Secrets::verifyPassword("correct horse", QString()));
        // A fresh salt each time.
        QVERIFY(Secrets::hashPassword("correct horse") != hash);
    }

    void tokensAreLongAndRandom()
    {
        const QString a = Secrets::randomToken();
        QCOMPARE(a.size(), 43);
        QVERIFY(a != Secrets::randomToken());
        // The digest must stay the same from run to run, because tokenByDigest finds a stored
        // token by it; another result would leave existing tokens unfound.
        QCOMPARE(Secrets::digest("abc"), QStringLiteral("ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        // Refused rows carry 0 here, which is not compared, since there is no parsed line to take
        // an action from.
        QTest::addColumn<int>("action");
        using A = ServerCommandLine::Action;
        QTest::newRow("serve") << QStringList{"--data", "d"} << true << int(A::Serve);
        QTest::newRow("serve everywhere") << QStringList{"--data", "d", "--listen", "0.0.0.0:80", "--public-url", "https://x.example/tm"} << true << int(A::Serve);
        QTest::newRow("add") << QStringList{"--data", "d", "token", "add", "ann", "--quota", "5"} << true << int(A::TokenAdd);
        // The option comes after the words here and before them in other rows: both orders must
        // work.
        QTest::newRow("list") << QStringList{"token", "list", "--data", "d"} << true << int(A::TokenList);
        QTest::newRow("revoke") << QStringList{"--data", "d", "token", "revoke", "ann"} << true << int(A::TokenRevoke);
        QTest::newRow("no data") << QStringList{"token", "list"} << false << 0;
        QTest::newRow("bad listen") << QStringList{"--data", "d", "--listen", "nowhere"} << false << 0;
        // A port has 16 bits, so 65535 is the highest and 70000 must be refused, not wrapped round
        // to 4464.
        QTest::newRow("bad port") << QStringList{"--data", "d", "--listen", "127.0.0.1:70000"} << false << 0;
        QTest::newRow("ftp public url") << QStringList{"--data", "d", "--public-url", "ftp://x"} << false << 0;
        QTest::newRow("negative quota") << QStringList{"--data", "d", "token", "add", "a", "--quota", "-1"} << false << 0;
        // A quota belongs to a new token, so it is refused when the words ask for none to be
        // added.
        QTest::newRow("quota without add") << QStringList{"--data", "d", "--quota", "5"} << false << 0;
        QTest::newRow("smtp without sender") << QStringList{"--data", "d", "--smtp", "smtp://h:25"} << false << 0;
        QTest::newRow("smtp over http") << QStringList{"--data", "d", "--smtp", "http://h:25", "--mail-from", "a@b.c"} << false << 0;
        QTest::newRow("smtp") << QStringList{"--data", "d", "--smtp", "smtp://h:587", "--mail-from", "a@b.c"} << true << int(A::Serve);
        QTest::newRow("unknown word") << QStringList{"--data", "d", "tokens"} << false << 0;
        QTest::newRow("missing value") << QStringList{"--data"} << false << 0;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QFETCH(int, action);
        QString error;
        // parse expects the program's name as the first argument, as in a real argument list, so
        // it is put in front of the row's own.
        const auto line = ServerCommandLine::parse(QStringList{"tessermoor-server"} + arguments, &error);
        QCOMPARE(line.has_value(), valid);
        if (line)
            QCOMPARE(int(line->action), action);
        else
            QVERIFY(!error.isEmpty());
    }

    // The program's token commands: a new token is printed once, on the
    // last line, and kept only as a hash; a revoked one is marked.
    void tokenCommands()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        const Run added = server({"--data", data, "token", "add", "ann", "--quota", "1000"});
        QCOMPARE(added.exitCode, 0);
        // trimmed() takes off the final line break; with it, the last piece of the split would be
        // empty.
        const QByteArray token = added.out.trimmed().split('\n').last();
        QCOMPARE(token.size(), 43);
        QCOMPARE(server({"--data", data, "token", "add", "ann"}).exitCode, 1); // the name is taken
        QCOMPARE(server({"--data", data, "token", "add", "bob"}).exitCode, 0);

        const Run listed = server({"--data", data, "token", "list"});
        QCOMPARE(listed.exitCode, 0);
        QVERIFY(listed.out.contains("ann\t1000 bytes"));
        // bob was added without --quota, so this is the default: 2 × 1024³ bytes, or 2 GiB.
        QVERIFY(listed.out.contains("bob\t2147483648 bytes"));
        QVERIFY(!listed.out.contains(token));

        // The raw bytes of the database are searched, so a token stored as plain text in whatever
        // table would be found.
        QFile records(data + QStringLiteral("/records.sqlite"));
        QVERIFY(records.open(QIODevice::ReadOnly));
        QVERIFY(!records.readAll().contains(token));

        // The second attempt fails because no token of that name is left to revoke, so the caller
        // learns that nothing changed.
        QCOMPARE(server({"--data", data, "token", "revoke", "ann"}).exitCode, 0);
        QCOMPARE(server({"--data", data, "token", "revoke", "ann"}).exitCode, 1);
        QVERIFY(server({"--data", data, "token", "list"}).out.contains("ann\t1000 bytes"));
        // ann was added first and is expected on the first line, with the mark at its end.
        // Revoking keeps the record and its quota in the list.
        QVERIFY(server({"--data", data, "token", "list"}).out.split('\n').first().endsWith("revoked"));
        // The name may be used again, by a new token.
        QCOMPARE(server({"--data", data, "token", "add", "ann"}).exitCode, 0);
    }

    // The server's store keeps a token it found for a moment: a revocation
    // through it counts at once, one by the command line (another store on
    // the same file) once that moment is over; a kept statement never holds
    // an old view of the file.
    void revocationsAreSeen()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/records.sqlite");
        QString error;
        // Two stores on one file play the running server and the command line, each with a
        // connection of its own.
        const auto served = RecordStore::open(file, &error);
        const auto commandLine = RecordStore::open(file, &error);
        QVERIFY2(served && commandLine, qPrintable(error));
        for (const QString& name : {QStringLiteral("ann"), QStringLiteral("bob")})
            QVERIFY(commandLine->addToken({name, name, Secrets::digest(name.toLatin1()), 1000, false, 0}));
        const QString ann = Secrets::digest("ann");
        const QString bob = Secrets::digest("bob");
        // These lookups make the serving store keep both tokens as valid. Without them the later
        // ones would have nothing old to get past and would prove little.
        QVERIFY(!served->tokenByDigest(ann)->revoked);
        QVERIFY(!served->tokenByDigest(bob)->revoked);

        QVERIFY(served->revokeToken(QStringLiteral("ann")));
        QVERIFY(served->tokenByDigest(ann)->revoked);

        QVERIFY(commandLine->revokeToken(QStringLiteral("bob")));
        // Waits just past the time a found token is kept, so the next lookup has to go back to the
        // file; the extra 100 ms allow for coarse timers.
        QTest::qWait(RecordStore::tokenKeptMs + 100);
        QVERIFY(served->tokenByDigest(bob)->revoked);
        // A digest that was never stored gives an empty result, which callers must test before
        // they use it.
        QVERIFY(!served->tokenByDigest(Secrets::digest("carol")));
    }

    // A sync with the state the session shows already writes the time of
    // the sync only when it is a second old, and still hands out each
    // command once.
    void syncsWriteWhatChanged()
    {
        QTemporaryDir dir;
        QString error;
        const auto records = RecordStore::open(dir.path() + QStringLiteral("/records.sqlite"), &error);
        QVERIFY2(records, qPrintable(error));
        QVERIFY(records->insertSession({"s", "r", "o", "k", {}, 0, 0}));
        const QByteArray state = R"({"apps":[],"system":0.5})";
        struct Step {
            qint64 at;
            QByteArray state;
            qint64 lastSync;
        };
        // The first sync writes 100. At 600 and 1099 the state is the same and less than 1000 ms
        // have passed, so 100 stays; at 1100 exactly 1000 have passed and the time is written. At
        // 1200 only 100 ms have passed, but the state differs, so both are written.
        const QList<Step> steps = {{100, state, 100}, {600, state, 100}, {1099, state, 100}, {1100, state, 1100},
                                   {1200, R"({"apps":[],"system":0.6})", 1200}};
        for (const Step& step : steps) {
            QVERIFY(records->appendCommand("s", QByteArray::number(step.at)));
            // The session is read afresh for each step, so sync compares the new state and time
            // with what the last step really stored.
            const auto commands = records->sync(*records->sessionById("s"), step.state, step.at);
            QVERIFY(commands);
            QCOMPARE(*commands, QList<QByteArray>{QByteArray::number(step.at)});
            const auto session = records->sessionById("s");
            QCOMPARE(session->state, step.state);
            QCOMPARE(session->lastSync, step.lastSync);
            // A command just handed out is still listed as pending, and the one before it is gone:
            // after the step at 600 the list holds 600 and no longer 100.
            QCOMPARE(records->pendingCommands("s"), QList<QByteArray>{QByteArray::number(step.at)});
        }
    }

    void badCommandLineSaysHow()
    {
        // The listen address is valid, so the missing data folder is what the message must be
        // about.
        const Run run = server({"--listen", "127.0.0.1:1"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.err.contains("--data DIR"));
    }

    // A folder where the database cannot be: a sentence, not a crash.
    void unusableDataFolder()
    {
        QTemporaryDir dir;
        // A plain file stands where a folder would have to be, so nothing can be created beneath
        // it. Unlike a folder without write permission, this also stops a test run as root.
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        const Run run = server({"--data", blocker.fileName() + QStringLiteral("/inside"), "token", "list"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.isEmpty());
    }
};

TESSERMOOR_TEST_MAIN(ServerTests)
#include "ServerTests.moc"
