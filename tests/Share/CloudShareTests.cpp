/*
 * Runs CloudShare against an in-process fake web service and checks four things: the bytes and
 * headers it sends, the results and errors it reports, the links it keeps, and the index file it
 * writes. A typical test scripts the fake service's answer, starts an upload or a deletion, lets
 * the event loop run until the callback comes, then compares the recorded request with the share's
 * own state. Many then load a second CloudShare from the same index, to prove the state reached
 * the disk. The clock is a test variable, so expiry can be checked to the exact value without
 * waiting. Preferences, inbox, share and index start afresh for each test row, while the fake
 * service and the notification recorder live on and are cleared or counted by difference.
 */
#include "Foundation/JsonFile.h"
#include "Foundation/Logging.h"
#include "Foundation/Preferences.h"
#include "Foundation/Uuid.h"
#include "Share/CloudShare.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/TrayFile.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWebService.h"
#include "support/LogCapture.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace {

// The fake service and the preferences are given this same value, and header checks compare
// against it. The log checks also search for it, so it has to be a text that would not turn up in
// a log line by chance.
const QByteArray secret = "test-upload-secret";
const QString uploadPath = QStringLiteral("api/share/upload");
// The pattern stands for one path segment after api/share/, so it fits api/share/x1 and would fit
// the upload path too. The tests that count requests through it therefore make no uploads.
const QString deletePath = QStringLiteral("api/share/[^/]+");
constexpr qint64 GiB = 1073741824LL;

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Growing an empty file with resize sets its length without writing content. On file systems with
// sparse files, a 3 GiB file costs almost no disk space or time, and it reads back as zeros.
QString sparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return path;
}

// The upload's boundary, from its Content-Type header.
QByteArray boundaryOf(const FakeWebService::Request& request)
{
    // An unexpected content type gives an empty boundary, so the comparison with the expected body
    // fails instead of matching by accident. The prefix TM- is part of the returned value: only
    // the text up to the equals sign is cut off.
    const QByteArray contentType = request.header("content-type");
    return contentType.startsWith("multipart/form-data; boundary=TM-") ? contentType.mid(contentType.indexOf('=') + 1)
                                                                       : QByteArray();
}

// What an upload for 7 days sends before the file's bytes (`emails` empty:
// no e-mail field), and after them.
QByteArray formHead(const QByteArray& boundary, const QString& password, const QByteArray& account,
                    const QString& emails, const QByteArray& fileName)
{
    // Bodies are compared byte for byte, so the order of the fields here is part of what is
    // tested: password, days, tier, account, the optional emails, and the file last. A field added
    // to or moved in the real form has to change here as well.
    QByteArray head;
    auto field = [&](const QByteArray& name, const QByteArray& value) {
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    field("password", password.toUtf8());
    // Fixed at 7 because the upload calls in this suite pass 7 days. The expected expiry of m_now
    // plus 7 days in replies() rests on the same number.
    field("days", "7");
    field("tier", "paid");
    field("account", account);
    if (!emails.isEmpty())
        field("emails", emails.toUtf8());
    // The file name goes in exactly as given, so callers pass it already quoted and escaped, for
    // example "bin file.dat" with its quotation marks included.
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + fileName + "\r\n";
    return head + "Content-Type: application/octet-stream\r\n\r\n";
}

// The line break before the boundary belongs to the delimiter, not to the file. The two dashes
// after the boundary mark the end of the whole form.
QByteArray formTail(const QByteArray& boundary)
{
    return "\r\n--" + boundary + "--\r\n";
}

// From /proc/self/status: the resident set now ("VmRSS") or at its highest
// ("VmHWM"), in bytes.
qint64 residentBytes(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line reads like "VmRSS:", blanks, "1234 kB". Cutting the name and colon, trimming and
    // taking the first word leaves 1234, and the kernel's kB are units of 1024 bytes, so the
    // result is 1263616. A field that is not found gives -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Builds an index entry without any upload. The defaults give it the file name a.txt and no tray
// item, so a test that looks links up by tray file has to set one or the other on purpose.
CloudShareResult share(const QString& id, const QDateTime& expiresAt, qint64 size,
                       std::optional<QString> trayItemID = std::nullopt,
                       const QString& fileName = QStringLiteral("a.txt"))
{
    return {id, QUrl(QStringLiteral("https://share.example/s/") + id), fileName, expiresAt, {}, {}, trayItemID, size};
}

} // namespace

// Qt Test calls init() before and cleanup() after each data row, not just each test function, so a
// row may leave an altered index, clock or preference behind. What the fake service and
// m_notifications gather outlives a row: init() clears the service's scripts and requests, and
// tests compare the number of banners before and after.
class CloudShareTests : public QObject {
    Q_OBJECT

    FakeWebService m_service;
    FakeSystemNotifications m_notifications;
    QTemporaryDir m_files;
    // The order of the next members matters on destruction, which runs from last to first. The
    // share receives plain pointers to the preferences and the inbox, so it has to go before both
    // of them.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<NotchInboxStore> m_inbox;
    std::unique_ptr<CloudShare> m_share;
    QDateTime m_now;

    // The clock reads m_now at the moment of each call instead of copying it, so moving m_now
    // forward ages the shares of a CloudShare that already exists. A second object made here works
    // on the same preferences, inbox and index, which is how the tests imitate a restart.
    std::unique_ptr<CloudShare> makeShare()
    {
        return std::make_unique<CloudShare>(
            CloudShare::Dependencies{m_preferences.get(), m_inbox.get(), [this] { return m_now; }});
    }

    // Only the file changes. The share under test keeps its old list until load() is called, so
    // the tests follow this with a load().
    void writeIndex(const QList<CloudShareResult>& results)
    {
        QJsonArray array;
        for (const CloudShareResult& result : results)
            array.append(result.toJson());
        QVERIFY(JsonFile::writeArray(m_share->indexPath(), array));
    }

    // Turns the callback into a return value by running the event loop for up to 10 seconds. An
    // empty result stands for a refused upload as well as one that did not finish; the warning in
    // the output tells the two apart.
    std::optional<CloudShareResult> upload(const QString& path, const QString& password = QStringLiteral("pass1234"),
                                           const QString& emails = {}, std::optional<QString> trayItemID = std::nullopt,
                                           const QString& name = {})
    {
        bool finished = false;
        std::optional<CloudShareResult> result;
        m_share->upload(path, name, password, 7, emails, trayItemID, [&](std::optional<CloudShareResult> made) {
            finished = true;
            result = made;
        });
        if (!QTest::qWaitFor([&] { return finished; }, 10000))
            qWarning("upload did not finish");
        return result;
    }

    bool deleteLinks(const TrayFile& file)
    {
        // The optional separates "no answer yet" from an answer of false, which a plain bool could
        // not do while waiting. A timeout is returned as false, like a refused deletion.
        std::optional<bool> outcome;
        m_share->deleteLinks(file, [&](bool ok) { outcome = ok; });
        if (!QTest::qWaitFor([&] { return outcome.has_value(); }, 10000))
            qWarning("deleteLinks did not finish");
        return outcome.value_or(false);
    }

    // The content is 13 bytes long, the number expected wherever the service reports no usable
    // size: 13 in replies() and "13 B" in the usage line.
    QString smallFile() { return writeFile(m_files.filePath(QStringLiteral("notes.txt")), "hello, world\n"); }

private Q_SLOTS:
    void initTestCase()
    {
        // Points the lookup of installed resources at a folder inside the temporary directory.
        // Without this, a secret file installed on the machine could change the outcome of the
        // tests that expect no secret at all.
        m_service.setSecret(secret);
        // No installed resources: the secret comes from the preferences.
        qputenv("TESSERMOOR_RESOURCES", m_files.filePath(QStringLiteral("resources")).toUtf8());
    }

    void init()
    {
        // Answers left unused and requests recorded by the previous row would otherwise be taken
        // for this row's own. The empty path turns off the digest mode that
        // largeFileStreamsFromDisk() switches on, so later tests can read whole bodies again.
        m_service.clearScripts();
        m_service.clearRequests();
        m_service.digestBodies({});
        QFile::remove(Preferences::defaultFilePath());
        // The preferences come first because both the service address and the secret are read from
        // them, and the share gets a pointer to them. The address is that of the fake service, a
        // loopback address, which is what lets plain HTTP pass the configuration check.
        m_preferences = std::make_unique<Preferences>(m_files.filePath(QStringLiteral("prefs.conf")));
        m_preferences->setValue(CloudShare::baseKey, m_service.baseUrl().toString());
        m_preferences->setValue(CloudShare::secretKey, QString::fromUtf8(secret));
        m_inbox = std::make_unique<NotchInboxStore>(m_notifications);
        // Taken once per row and then held still. An expected expiry such as m_now plus 7 days can
        // therefore be compared exactly, however long the upload takes.
        m_now = QDateTime::currentDateTimeUtc();
        m_share = makeShare();
        // The share has to exist first, since it is the one that knows the path. Nothing has been
        // loaded at this point, so removing the file is enough to start with no links.
        QFile::remove(m_share->indexPath());
        // This is static and survives the share object, so a value set by a row of secretSources()
        // would otherwise serve as the secret in later tests.
        CloudShare::embeddedSecret.clear();
    }

    void cleanup()
    {
        // The share goes first because it holds a pointer to the inbox and may still have a
        // transfer under way. Removing the preferences file afterwards means the next row starts
        // without a stored account.
        m_share.reset();
        m_inbox.reset();
        QFile::remove(m_files.filePath(QStringLiteral("prefs.conf")));
    }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        // Kilobytes are rounded to whole numbers, so 1536 bytes, one and a half times 1024, become
        // 2 KB. From megabytes on, one decimal is shown even when it is zero.
        QTest::newRow("1536") << qint64(1536) << "2 KB";
        QTest::newRow("1 MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("512 MiB") << qint64(536870912) << "512.0 MB";
        // The product 1.9 times 1073741824 is not a whole number; the conversion drops the
        // fraction and leaves 2040109465 bytes, which still rounds to 1.9.
        QTest::newRow("1.9 GiB") << qint64(1.9 * GiB) << "1.9 GB";
        QTest::newRow("2 GiB") << qint64(2147483648LL) << "2.0 GB";
    }

    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(CloudShare::formatBytes(bytes), text);
    }

    void multipartBodyIsExact_data()
    {
        QTest::addColumn<QString>("emails");
        QTest::addColumn<bool>("sendsEmails");
        QTest::newRow("no e-mail") << QString() << false;
        // An address field holding only blanks counts as empty, so the form must not contain an
        // emails part at all, not even an empty one.
        QTest::newRow("only spaces") << QStringLiteral("   \n ") << false;
        QTest::newRow("spaces around") << QStringLiteral("  ann@example.com ") << true;
    }

    void multipartBodyIsExact()
    {
        QFETCH(QString, emails);
        QFETCH(bool, sendsEmails);
        // The explicit length is needed because the data starts with a zero byte, at which a plain
        // C string would end. The data also contains a line break followed by the first characters
        // of a boundary, and these must pass through as ordinary content.
        const QByteArray bytes("\x00\x01binary\r\n--TM-\xff", 16);
        const QString path = writeFile(m_files.filePath(QStringLiteral("bin file.dat")), bytes);
        QVERIFY(upload(path, QStringLiteral("pässword"), emails));

        const FakeWebService::Request request = m_service.requests(uploadPath).constLast();
        const QByteArray boundary = boundaryOf(request);
        // Three characters for TM- and 36 for a UUID with its dashes make 39. Skipping the first
        // three leaves the part that has to be a canonical UUID.
        QCOMPARE(boundary.size(), 39);
        QVERIFY(Uuid::isCanonical(QString::fromLatin1(boundary.mid(3))));
        // Read after the upload, because init() starts with preferences that hold no account. The
        // same identifier has to appear in the form and in the header.
        const QByteArray account = m_preferences->string(CloudShare::accountKey).value().toUtf8();
        QVERIFY(Uuid::isCanonical(QString::fromLatin1(account)));

        // The addresses are expected as typed, with the blanks around them: blanks decide whether
        // the field is sent, but are not trimmed from what is sent.
        const QByteArray expected
            = formHead(boundary, QStringLiteral("pässword"), account, sendsEmails ? emails : QString(), "\"bin file.dat\"")
            + bytes + formTail(boundary);
        QCOMPARE(request.body, expected);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("x-tessermoor-upload"), secret);
        QCOMPARE(request.header("x-tessermoor-tier"), QByteArray("paid"));
        QCOMPARE(request.header("x-tessermoor-account"), account);
    }

    // The recipient's download carries the name the user knows, written
    // as a quoted-string; the index keeps the stored name, and the list and
    // the alerts show the original one.
    void uploadCarriesTheOriginalName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("filename");
        QTest::newRow("plain") << QStringLiteral("notes.txt") << QByteArray("\"notes.txt\"");
        // Inside a quoted-string, a quotation mark and a backslash each need a backslash before
        // them. Unescaped, the first quotation mark in the name would end the file name early.
        QTest::newRow("quotes and backslash") << QStringLiteral("My \"best\" a\\b.txt")
                                              << QByteArray("\"My \\\"best\\\" a\\\\b.txt\"");
        // A line break in the name would end the header line, and the rest would be read as a
        // header of its own. Both characters are dropped and the remaining text stays in one
        // piece.
        QTest::newRow("line break left out") << QStringLiteral("a\r\nContent-Type: x.txt")
                                             << QByteArray("\"aContent-Type: x.txt\"");
        QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("Überblick.pdf") << QStringLiteral("\"Überblick.pdf\"").toUtf8();
    }

    void uploadCarriesTheOriginalName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, filename);
        // The stored name is the same in every row and differs from the name passed in. This shows
        // which of the two each place uses: the form takes the given name, the result keeps the
        // stored one, and the list shows the stored one without its identifier, upload.bin.
        const QString stored = QStringLiteral("0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0F-upload.bin");
        const QString path = writeFile(m_files.filePath(stored), "data");
        const auto result = upload(path, QStringLiteral("pass1234"), {}, QStringLiteral("T1"), name);
        QVERIFY(result);
        const FakeWebService::Request request = m_service.requests(uploadPath).constLast();
        QVERIFY2(request.body.contains("name=\"file\"; filename=" + filename + "\r\n"), request.body.constData());
        QCOMPARE(result->fileName, stored);
        ModelRecorder rows(m_share->linkModel());
        QCOMPARE(rows.column("fileName").first().toString(), QStringLiteral("upload.bin"));
    }

    void displayNameDropsTheStoredPrefix_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("tray copy") << "0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0F-notes.txt"
                                   << "notes.txt";
        QTest::newRow("lower-case id") << "0eacb33d-1c2b-4f7a-9d3e-5a6b7c8d9e0f-a-b.txt"
                                       << "a-b.txt";
        QTest::newRow("no prefix") << "notes.txt"
                                   << "notes.txt";
        // Dropping the 37 characters of identifier and dash would leave nothing to show, so the
        // name stays whole.
        QTest::newRow("only the id and dash") << "0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0F-"
                                              << "0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0F-";
        // The last group has 11 digits where a UUID has 12, so this is an ordinary name that
        // merely looks similar, and nothing is cut off.
        QTest::newRow("not quite an id") << "0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0-x.txt"
                                         << "0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0-x.txt";
    }

    void displayNameDropsTheStoredPrefix()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        CloudShareResult result;
        result.fileName = stored;
        QCOMPARE(result.displayName(), shown);
    }

    // The file goes out from disk: a 1 GiB file leaves the resident memory
    // where it was, and the service still gets the form byte for byte.
    void largeFileStreamsFromDisk()
    {
        const qint64 size = GiB;
        const QString path = sparseFile(m_files.filePath(QStringLiteral("large.bin")), size);
        // The service runs in the test process, so keeping a body of 1 GiB would raise the very
        // figure being measured. In this mode the test compares only the body's size and digest.
        m_service.digestBodies(uploadPath);
        m_service.script(uploadPath, {201, "{\"id\":\"big\",\"url\":\"https://share.example/s/big\"}"});
        QList<double> progress;
        connect(m_share.get(), &CloudShare::uploadProgressChanged, this,
                [&] { progress.append(m_share->uploadProgress()); });
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        QVERIFY(clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1); // resets the high-water mark
        // Closing flushes the file's buffer, so the reset reaches the kernel before the starting
        // value is read on the next line. Without it, an earlier peak could still be counted.
        clearRefs.close();
        const qint64 before = residentBytes("VmRSS");

        // The upload() helper is not used here because it gives up after 10 seconds, which may be
        // too short for 1 GiB.
        bool finished = false;
        std::optional<CloudShareResult> result;
        m_share->upload(path, {}, QStringLiteral("pass1234"), 7, {}, std::nullopt,
                        [&](std::optional<CloudShareResult> made) {
                            finished = true;
                            result = made;
                        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 110000);
        // Read before the expected digest is worked out below, so that only the upload counts. The
        // limit of 64 MiB leaves room for buffers but is far below the 1024 MiB that loading the
        // whole file would need.
        const qint64 peak = residentBytes("VmHWM");
        QVERIFY2(peak - before < 64 * 1048576,
                 qPrintable(QStringLiteral("resident memory grew by %1 MiB").arg((peak - before) / 1048576)));
        QVERIFY(result);
        QCOMPARE(result->size, size);

        const FakeWebService::Request request = m_service.requests(uploadPath).constLast();
        const QByteArray head = formHead(boundaryOf(request), QStringLiteral("pass1234"),
                                         m_share->accountIdentifier().toUtf8(), {}, "\"large.bin\"");
        const QByteArray tail = formTail(boundaryOf(request));
        // The expected digest is fed in the order in which the bytes travel: form head, file, form
        // tail. The file is passed as a device, so this side does not load it whole either.
        QCryptographicHash expected(QCryptographicHash::Md5);
        expected.addData(head);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(expected.addData(&file));
        expected.addData(tail);
        QCOMPARE(request.bodySize, head.size() + size + tail.size());
        QCOMPARE(request.bodyDigest, expected.result());

        // The view's progress rose step by step and went back to 0 at the end.
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 1; }));
        // The last value is left out because it is the reset to 0. For a run of 0.3, 0.8, 1, 0
        // only the first three have to be in order. The check before this one has already shown
        // that the list is not empty, so stepping back from its end is valid.
        QVERIFY(std::is_sorted(progress.begin(), progress.end() - 1));
        QCOMPARE(m_share->uploadProgress(), 0.0);
    }

    // A client that goes away with an upload under way hears nothing more of it.
    void goingAwayWithAnUploadUnderWay()
    {
        // The answer is held back for 3 seconds, so the upload is still open when the share is
        // destroyed. Waiting for the request first makes sure there really is a transfer under
        // way.
        m_service.script(uploadPath, {0, {}, 3000});
        bool finished = false;
        m_share->upload(smallFile(), {}, QStringLiteral("pass1234"), 7, {}, std::nullopt,
                        [&](std::optional<CloudShareResult>) { finished = true; });
        QTRY_COMPARE(m_service.requests(uploadPath).size(), 1);
        m_share.reset();
        QVERIFY(!finished);
        m_share = makeShare();
    }

    void accountIdentifierIsStable()
    {
        // The second object shares nothing with the first but the preferences, inbox and clock, so
        // an equal identifier shows that it is stored and not made anew for each object.
        const QString first = m_share->accountIdentifier();
        QCOMPARE(makeShare()->accountIdentifier(), first);
        QVERIFY(Uuid::isCanonical(first));
    }

    void earlyExits_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("text");
        QTest::newRow("no secret") << "no secret"
                                   << "pass1234"
                                   << "Share is not configured on this build.";
        QTest::newRow("plain http elsewhere")
            << "http base"
            << "pass1234"
            << "Share is not configured on this build. The service address must use HTTPS.";
        // Both the password and the file are wrong in this row. The password's message is the
        // expected one, which fixes the order of the checks: password first, then file size.
        QTest::newRow("3-character password before any file access") << "missing file"
                                                                     << "abc"
                                                                     << "Password must be at least 4 characters.";
        QTest::newRow("missing file") << "missing file"
                                      << "pass1234"
                                      << "Could not read the file size.";
        QTest::newRow("empty file") << "empty file"
                                    << "pass1234"
                                    << "Could not read the file size.";
        // Nothing is used yet, so the whole pool is free and the message speaks of remaining
        // space. Once links take up space, as in the next two rows, the message says the pool is
        // full and suggests deleting one.
        QTest::newRow("larger than the pool") << "3 GiB file"
                                              << "pass1234"
                                              << "File is larger than your remaining Share storage (2.0 GB of 2.0 GB).";
        QTest::newRow("pool full") << "1.9 GiB used"
                                   << "pass1234"
                                   << "Worldwide Share is full (1.9 GB of 2.0 GB). Delete a link to free space.";
        QTest::newRow("pool full of live shares only")
            << "nearly full, live"
            << "pass1234"
            << "Worldwide Share is full (2.0 GB of 2.0 GB). Delete a link to free space.";
        // A folder gets past the size check and fails only when it is read as a file, so the
        // message differs from that of a missing or empty file.
        QTest::newRow("unreadable") << "folder"
                                    << "pass1234"
                                    << "Could not read the file.";
    }

    void earlyExits()
    {
        QFETCH(QString, setup);
        QFETCH(QString, password);
        QFETCH(QString, text);
        QString path = smallFile();
        if (setup == QLatin1String("no secret"))
            m_preferences->remove(CloudShare::secretKey);
        if (setup == QLatin1String("http base"))
            m_preferences->setValue(CloudShare::baseKey, QStringLiteral("http://share.example/"));
        if (setup == QLatin1String("missing file"))
            path = m_files.filePath(QStringLiteral("absent.txt"));
        if (setup == QLatin1String("empty file"))
            path = writeFile(m_files.filePath(QStringLiteral("empty.txt")), {});
        if (setup == QLatin1String("3 GiB file"))
            path = sparseFile(m_files.filePath(QStringLiteral("big.bin")), 3 * GiB);
        // About 107 million bytes remain of the pool beside the 1.9 GiB entry, too few for a file
        // of 200 million bytes.
        if (setup == QLatin1String("1.9 GiB used")) {
            writeIndex({share(QStringLiteral("used"), m_now.addDays(3), qint64(1.9 * GiB))});
            path = sparseFile(m_files.filePath(QStringLiteral("200mb.bin")), 200 * 1000 * 1000);
        }
        // Only 5 bytes are free and the file has 13. The entry has another hour to run, so it
        // counts in full and there is no expired share to leave out.
        if (setup == QLatin1String("nearly full, live"))
            writeIndex({share(QStringLiteral("used"), m_now.addSecs(3600), CloudShare::poolSize - 5)});
        if (setup == QLatin1String("folder"))
            path = m_files.path();
        m_share->load();
        bool finished = false;
        m_share->upload(path, {}, password, 7, {}, std::nullopt,
                        [&](std::optional<CloudShareResult> result) { finished = !result.has_value(); });
        // Checked right after the call, without running the event loop: these refusals have to
        // call back before upload() returns. The flag is set only for an empty result, so a
        // success would fail here too.
        QVERIFY(finished);
        QCOMPARE(m_share->lastError(), std::optional<QString>(text));
        QVERIFY(!m_share->busy());
        QVERIFY(m_service.requests().isEmpty());
    }

    void poolCountsOnlyUnexpiredShares()
    {
        writeIndex({share(QStringLiteral("old"), m_now.addSecs(60), CloudShare::poolSize - 5)});
        m_share->load();
        QCOMPARE(m_share->usageLine(), QStringLiteral("2.0 GB of 2.0 GB"));
        // The entry was live for 60 seconds and the clock now stands 60 seconds past its end.
        // Nothing is loaded again, so the used size has to be worked out from the current time at
        // each call.
        m_now = m_now.addSecs(120); // the share expired while the program ran
        QCOMPARE(m_share->usedBytes(), qint64(0));
        QVERIFY(upload(smallFile()));
        // The expired entry still stands in the list beside the new one; it merely stops counting
        // towards the pool. Taking it off the list is left to load().
        QCOMPARE(m_share->links().size(), 2);
        QCOMPARE(m_share->usageLine(), QStringLiteral("13 B of 2.0 GB"));
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("error"); // "*" for the platform's own text
        QTest::addColumn<QString>("expiry"); // "days", "fixed" or none
        QTest::addColumn<qint64>("size");
        const QByteArray link = R"("id":"a1","url":"https://share.example/s/a1")";
        QTest::newRow("201 without expiresAt") << 201 << "{" + link + "}" << false << ""
                                               << "days" << qint64(13);
        // The service sends the expiry in milliseconds since 1970. 1700000000000 is 14 November
        // 2023, 22:13:20 UTC, the fixed date that replies() builds for this row.
        QTest::newRow("expiresAt and size")
            << 200 << "{" + link + R"(,"expiresAt":1700000000000,"size":99})" << false << ""
            << "fixed" << qint64(99);
        // Both numbers parse as valid JSON but fit neither a date nor a file size. They are
        // treated as if absent: the expiry becomes 7 days from now and the size is that of the
        // file, 13 bytes.
        QTest::newRow("expiresAt and size beyond any date or file")
            << 201 << "{" + link + R"(,"expiresAt":1e300,"size":-1e300})" << false << ""
            << "days" << qint64(13);
        QTest::newRow("invalid url") << 200 << QByteArray(R"({"id":"a1","url":"not a url"})") << false
                                     << "Upload failed (200)."
                                     << "" << qint64(-1);
        QTest::newRow("missing id") << 201 << QByteArray("{\"url\":\"https://share.example/s/a1\"}") << false
                                    << "Upload failed (201)."
                                    << "" << qint64(-1);
        QTest::newRow("file too large") << 413 << QByteArray(R"({"code":"file_too_large"})") << false
                                        << "File is too large for your Share plan."
                                        << "" << qint64(-1);
        // An empty error text counts as no text, so the general message with the status is shown.
        // It also shows that the status 413 alone does not give the "too large" message; that
        // comes from the code in the body.
        QTest::newRow("empty error text") << 413 << QByteArray(R"({"error":""})") << false << "Upload failed (413)."
                                          << "" << qint64(-1);
        QTest::newRow("quota") << 507 << QByteArray(R"({"code":"quota_exceeded"})") << false
                               << "Worldwide Share storage is full."
                               << "" << qint64(-1);
        QTest::newRow("service text first")
            << 400 << QByteArray(R"({"error":"Password rejected","code":"file_too_large"})") << false
            << "Password rejected"
            << "" << qint64(-1);
        QTest::newRow("not JSON") << 502 << QByteArray("<html>") << false << "Upload failed (502)."
                                  << "" << qint64(-1);
        // The upload succeeded and the link is kept, yet lastError() is set: failed e-mails are
        // reported beside a result, not in place of one.
        QTest::newRow("e-mail errors joined")
            << 201 << "{" + link + R"(,"emailed":["ann@example.com"],"emailErrors":["bob@x: bounced","cy@y: refused"]})"
            << false << "bob@x: bounced · cy@y: refused"
            << "days" << qint64(13);
        QTest::newRow("dropped connection") << 0 << QByteArray() << true << "*"
                                            << "" << qint64(-1);
    }

    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, error);
        QFETCH(QString, expiry);
        QFETCH(qint64, size);
        // Scripted answers are used up one request at a time. A dropped connection may lead the
        // network layer to send the request again, so the drop has to hold for each further try as
        // well.
        if (drop)
            m_service.always(uploadPath, {status, body, 0, drop});
        else
            m_service.script(uploadPath, {status, body, 0, drop});
        const LogCapture log(lcHub());
        const std::optional<CloudShareResult> result
            = upload(smallFile(), QStringLiteral("pass1234"), {}, QStringLiteral("T1"));
        // An empty expiry marks the rows in which the upload fails. These have to leave exactly
        // one refusal in the log, the others none, and neither the secret nor the password may
        // appear there in either case.
        QCOMPARE(log.count(QStringLiteral("the share service refused an upload")), expiry.isEmpty() ? 1 : 0);
        QCOMPARE(log.count(QString::fromUtf8(secret)) + log.count(QStringLiteral("pass1234")), 0);
        if (error == QLatin1String("*"))
            QVERIFY(!m_share->lastError().value_or(QString()).isEmpty());
        else
            QCOMPARE(m_share->lastError().value_or(QString()), error);
        QVERIFY(!m_share->busy());
        QCOMPARE(result.has_value(), !expiry.isEmpty());
        if (!result) {
            QVERIFY(m_share->links().isEmpty());
            return;
        }
        const QDateTime expected = expiry == QLatin1String("days")
            ? m_now.addDays(7)
            : QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc());
        QCOMPARE(result->expiresAt, expected);
        QCOMPARE(result->size, size);
        QCOMPARE(result->id, QStringLiteral("a1"));
        QCOMPARE(result->fileName, QStringLiteral("notes.txt"));
        QCOMPARE(result->trayItemID, std::optional<QString>(QStringLiteral("T1")));
        // The new link is in the list even when the service gave it an expiry in the past. Only
        // the load by a second object below applies the expiry.
        QCOMPARE(m_share->links(), QList<CloudShareResult>{*result});
        auto reloaded = makeShare();
        reloaded->load(); // a share that expired in 2023 is dropped at once
        QCOMPARE(reloaded->links(), result->expiresAt > m_now ? m_share->links() : QList<CloudShareResult>{});
    }

    void readyAlert_data()
    {
        QTest::addColumn<QByteArray>("emailed");
        QTest::addColumn<QString>("body");
        QTest::newRow("not e-mailed") << QByteArray("[]") << "https://share.example/s/a1";
        QTest::newRow("e-mailed") << QByteArray(R"(["ann@example.com","bob@example.com"])")
                                  << "Emailed ann@example.com, bob@example.com · https://share.example/s/a1";
    }

    void readyAlert()
    {
        QFETCH(QByteArray, emailed);
        QFETCH(QString, body);
        m_service.script(uploadPath,
                         {201, "{\"id\":\"a1\",\"url\":\"https://share.example/s/a1\",\"emailed\":" + emailed + "}"});
        // The recorder outlives each row, so the new banner is counted as a difference. The inbox
        // is made anew in init(), so its count can be checked directly.
        const qsizetype banners = m_notifications.banners.size();
        QVERIFY(upload(smallFile()));
        QCOMPARE(m_notifications.banners.size(), banners + 1);
        QCOMPARE(m_inbox->items().size(), 1);
        const NotchAlert alert = m_inbox->items().constFirst();
        QCOMPARE(alert.kind, NotchAlert::Kind::System);
        QCOMPARE(alert.title, QStringLiteral("Worldwide share ready"));
        QCOMPARE(alert.body, body);
    }

    void indexRoundTrip()
    {
        ModelRecorder recorder(m_share->linkModel());
        QVERIFY(upload(smallFile(), QStringLiteral("pass1234"), {}, QStringLiteral("T1")));
        m_service.script(uploadPath,
                         {201,
                          R"({"id":"b2","url":"https://share.example/s/b2","expiresAt":1.9e12,)"
                          R"("emailed":["ann@example.com"],"emailErrors":["bob: bounced"],"size":7})"});
        QVERIFY(upload(smallFile()));
        QCOMPARE(m_share->links().size(), 2);
        QCOMPARE(m_share->links().constFirst().id, QStringLiteral("b2"));
        // Both insertions happen at row 0: the newest link goes to the top, and the one before it
        // moves down without being reported as changed.
        QCOMPARE(recorder.take(), (QStringList{"insert 0..0", "insert 0..0"}));
        QCOMPARE(recorder.column("id").first(), QVariant(QStringLiteral("b2")));
        QCOMPARE(recorder.column("emailed").first(), QVariant(QStringList{"ann@example.com"}));
        QCOMPARE(recorder.column("sizeText").first(), QVariant(CloudShare::formatBytes(7)));
        // A link without a tray item appears as an empty string in the model, while the index
        // leaves the key out altogether, as checked below.
        QCOMPARE(recorder.column("trayItemID"), (QVariantList{QString(), "T1"}));

        auto reloaded = makeShare();
        reloaded->load();
        QCOMPARE(reloaded->links(), m_share->links());
        const QJsonArray stored = JsonFile::readArray(m_share->indexPath()).value();
        QVERIFY(!stored.at(0).toObject().contains(QStringLiteral("trayItemID")));
        QCOMPARE(stored.at(1).toObject().value(QStringLiteral("trayItemID")).toString(), QStringLiteral("T1"));
        // The index counts seconds from the start of 2001 in UTC, which is 978307200 seconds after
        // the start of 1970. The service's 1.9e12 milliseconds are 1.9e9 seconds, so 921692800 is
        // stored.
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("expiresAt")).toDouble(), 1.9e9 - 978307200.0);
    }

    void expiredEntriesAreDroppedAndRewritten()
    {
        const CloudShareResult live = share(QStringLiteral("live"), m_now.addDays(1), 10);
        writeIndex({share(QStringLiteral("old"), m_now.addSecs(-1), 10), live});
        m_share->load();
        QCOMPARE(m_share->links(), QList<CloudShareResult>{live});
        // Loading also writes the shortened list back, so the expired entry is gone from the file
        // as well as from memory.
        const QJsonArray stored = JsonFile::readArray(m_share->indexPath()).value();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("live"));
    }

    void undecodableIndexStartsEmptyAndIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("[{");
        // The expiry of 9e9 seconds after 2001 lies centuries ahead, so the entry cannot have been
        // dropped for its age. The missing size is the only reason it is not accepted.
        QTest::newRow("missing size") << QByteArray(R"([{"id":"x","url":"https://a.example/x","fileName":"f",)"
                                                    R"("expiresAt":9e9,"emailed":[],"emailErrors":[]}])");
        QTest::newRow("size beyond qint64")
            << QByteArray(R"([{"id":"x","url":"https://a.example/x","fileName":"f",)"
                          R"("expiresAt":9e9,"emailed":[],"emailErrors":[],"size":1e300}])");
        QTest::newRow("url not a string") << QByteArray(R"([{"id":"x","url":5,"fileName":"f","expiresAt":9e9,)"
                                                        R"("emailed":[],"emailErrors":[],"size":1}])");
    }

    void undecodableIndexStartsEmptyAndIsKept()
    {
        QFETCH(QByteArray, content);
        // Kept copies are numbered, never replaced: start without the last row's.
        QFile::remove(m_share->indexPath() + QStringLiteral(".unreadable"));
        writeFile(m_share->indexPath(), content);
        writeIndex({}); // replaced below; makes sure the folder exists
        writeFile(m_share->indexPath(), content);
        // Loading a damaged index must not touch it: the list is empty, but the file still has the
        // same bytes. Only the save below replaces it, after setting the old content aside.
        m_share->load();
        QVERIFY(m_share->links().isEmpty());
        QFile file(m_share->indexPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);

        // The index may name links that are still public: a write over it
        // keeps it beside the new one.
        m_share->save();
        QFile aside(m_share->indexPath() + QStringLiteral(".unreadable"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content);
    }

    void deleteLink_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("error"); // "*" for the platform's own text
        QTest::newRow("deleted") << 200 << QByteArray("{}") << false << true << "";
        // A link the service no longer knows counts as deleted, since the goal is reached.
        // Otherwise the entry could not be removed from the list by deleting it.
        QTest::newRow("already gone") << 404 << QByteArray(R"({"error":"Not found"})") << false << true << "";
        QTest::newRow("refused with text")
            << 500 << QByteArray(R"({"error":"Storage offline"})") << false << false << "Storage offline";
        // An error text that is present but empty is passed on as it stands, and the link is kept.
        // Only a reply without any text, as in the next row, gives the message with the status.
        QTest::newRow("refused with empty text") << 403 << QByteArray(R"({"error":""})") << false << false << "";
        QTest::newRow("refused without text") << 500 << QByteArray() << false << false << "Delete failed (500).";
        QTest::newRow("dropped connection") << 0 << QByteArray() << true << false << "*";
    }

    // A refused delete keeps the link, so the user sees the file is still
    // public and can try again.
    void deleteLink()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(bool, deleted);
        QFETCH(QString, error);
        const CloudShareResult doomed = share(QStringLiteral("x1"), m_now.addDays(1), 10, std::nullopt,
                                              QStringLiteral("0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0F-report.pdf"));
        writeIndex({doomed});
        m_share->load();
        if (drop)
            m_service.always(deletePath, {status, body, 0, drop});
        else
            m_service.script(deletePath, {status, body, 0, drop});
        const qsizetype banners = m_notifications.banners.size();
        const LogCapture log(lcHub());
        bool finished = false;
        m_share->deleteLink(doomed, [&] { finished = true; });
        // The share is busy as soon as the call returns, before the event loop has sent anything,
        // so a view can disable its controls at once.
        QVERIFY(m_share->busy());
        QTRY_VERIFY(finished);
        QCOMPARE(log.count(QStringLiteral("the share service refused to delete a link")), deleted ? 0 : 1);
        QCOMPARE(log.count(QString::fromUtf8(secret)), 0);
        QVERIFY(!m_share->busy());

        const FakeWebService::Request request = m_service.requests().constLast();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.path, QStringLiteral("api/share/x1"));
        QCOMPARE(request.header("x-tessermoor-upload"), secret);
        if (error == QLatin1String("*"))
            QVERIFY(!m_share->lastError().value_or(QString()).isEmpty());
        else
            QCOMPARE(m_share->lastError(), deleted ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(m_share->links().isEmpty(), deleted);
        auto reloaded = makeShare();
        reloaded->load();
        // The second object reads the index from disk, so this holds only if a deletion was saved,
        // and if a refusal left the entry in the file too.
        QCOMPARE(reloaded->links(), m_share->links());
        QCOMPARE(m_inbox->items().size(), deleted ? 1 : 0);
        QCOMPARE(m_notifications.banners.size(), banners); // a deletion is noted without a banner
        if (deleted) {
            QCOMPARE(m_inbox->items().constFirst().title, QStringLiteral("Worldwide share deleted"));
            // The note shows the name without the stored identifier, although the link itself was
            // created with the full stored name.
            QCOMPARE(m_inbox->items().constFirst().body, QStringLiteral("report.pdf"));
        }
    }

    void deleteWithoutSecretSendsNothing()
    {
        m_preferences->remove(CloudShare::secretKey);
        const CloudShareResult kept = share(QStringLiteral("x1"), m_now.addDays(1), 10);
        writeIndex({kept});
        m_share->load();
        bool finished = false;
        m_share->deleteLink(kept, [&] { finished = true; });
        QTRY_VERIFY(finished);
        QCOMPARE(m_share->lastError(), std::optional<QString>(CloudShare::notConfiguredText));
        // Without a secret the service cannot be asked, so the link has to stay: taking it off the
        // list would hide a file that is still public.
        QCOMPARE(m_share->links(), QList<CloudShareResult>{kept});
        QVERIFY(m_service.requests(deletePath).isEmpty());
    }

    void deleteLinksRunsOneAfterAnother()
    {
        const TrayFile file{QStringLiteral("T1"), QStringLiteral("a.txt"), QStringLiteral("T1-a.txt"), {}};
        const CloudShareResult other = share(QStringLiteral("other"), m_now.addDays(1), 1, QStringLiteral("T2"));
        // The second of the three matching links is the one refused, which shows that the run goes
        // on to the third after a failure. The link other has the same file name but belongs to
        // T2, so it must be left alone.
        const CloudShareResult refused = share(QStringLiteral("m2"), m_now.addDays(1), 1, QStringLiteral("T1"));
        writeIndex({share(QStringLiteral("m1"), m_now.addDays(1), 1, QStringLiteral("T1")), other, refused,
                    share(QStringLiteral("m3"), m_now.addDays(1), 1, QStringLiteral("T1"))});
        ModelRecorder recorder(m_share->linkModel());
        m_share->load();
        QCOMPARE(recorder.take(), QStringList{"insert 0..3"});
        // Each answer takes 150 ms, long enough for requests sent together to overlap. The highest
        // number open at once is compared with 1 below.
        m_service.trackConcurrency(deletePath);
        m_service.script(deletePath, {200, "{}", 150});
        m_service.script(deletePath, {500, R"({"error":"Busy"})", 150});
        m_service.script(deletePath, {404, "{}", 150});

        QCOMPARE(m_share->links(file).size(), 3);
        // Two of the three links are gone by the end, but a single refusal is enough to make the
        // whole outcome false.
        QCOMPARE(deleteLinks(file), false);
        QStringList paths;
        for (const FakeWebService::Request& request : m_service.requests(deletePath))
            paths.append(request.path);
        QCOMPARE(paths, (QStringList{"api/share/m1", "api/share/m2", "api/share/m3"}));
        QCOMPARE(m_service.maxConcurrent(deletePath), 1);
        QCOMPARE(m_share->links(), (QList<CloudShareResult>{other, refused}));
        // The rows start as m1, other, m2, m3. Removing m1 at row 0 moves the rest up, so m3 is at
        // row 2 when its turn comes; each removal is reported with the position valid at that
        // moment.
        QCOMPARE(recorder.take(), (QStringList{"remove 0..0", "remove 2..2"}));
        QCOMPARE(recorder.column("id"), (QVariantList{"other", "m2"}));
        // The error from the second deletion is still there although the third one succeeded, so
        // the user gets to see why a link remains.
        QCOMPARE(m_share->lastError(), std::optional<QString>(QStringLiteral("Busy")));
        QVERIFY(!m_share->busy());
        auto reloaded = makeShare();
        reloaded->load();
        QCOMPARE(reloaded->links(), m_share->links());
    }

    void deleteLinksAllDeleted()
    {
        const TrayFile file{QStringLiteral("T9"), QStringLiteral("a.txt"), QStringLiteral("T9-a.txt"), {}};
        writeIndex({share(QStringLiteral("n1"), m_now.addDays(1), 1, QStringLiteral("T9"))});
        m_share->load();
        QVERIFY(deleteLinks(file)); // the service answers 404: already gone
        QVERIFY(m_share->links().isEmpty());
        QVERIFY(!m_share->lastError());
    }

    void deleteLinksWithoutMatchesDoesNothing()
    {
        const TrayFile file{QStringLiteral("T1"), QStringLiteral("a.txt"), QStringLiteral("T1-a.txt"), {}};
        QSignalSpy busy(m_share.get(), &CloudShare::busyChanged);
        std::optional<bool> outcome;
        m_share->deleteLinks(file, [&](bool ok) { outcome = ok; });
        // With nothing to delete the callback comes before deleteLinks() returns, and the answer
        // is true. The signal count of 0 shows that the busy state was not switched on and off
        // either.
        QCOMPARE(outcome, std::optional<bool>(true));
        QCOMPARE(busy.count(), 0);
        QVERIFY(m_service.requests().isEmpty());
    }

    void linksForTrayItemFallBackOnTheName()
    {
        const TrayFile file{QStringLiteral("T1"), QStringLiteral("photo.jpg"), QStringLiteral("T1-photo.jpg"), {}};
        const CloudShareResult byName
            = share(QStringLiteral("n"), m_now.addDays(1), 1, std::nullopt, QStringLiteral("photo.jpg"));
        const CloudShareResult byID
            = share(QStringLiteral("i"), m_now.addDays(1), 1, QStringLiteral("T1"), QStringLiteral("x"));
        writeIndex({byName, share(QStringLiteral("o"), m_now.addDays(1), 1)});
        m_share->load();
        // The link carries no tray item, so it is matched by its file name. The other entry has
        // the name a.txt and is not found.
        QCOMPARE(m_share->links(file), QList<CloudShareResult>{byName});
        writeIndex({byName, byID});
        m_share->load();
        // Once a link with the tray item's own identifier exists, the name is no longer
        // considered: photo.jpg drops out, and the link named x is the only match.
        QCOMPARE(m_share->links(file), QList<CloudShareResult>{byID});
    }

    void overlappingOperationsStayBusyUntilTheLastEnds()
    {
        // The two answers take 100 ms and 700 ms, which leaves a stretch in which one upload is
        // finished and the other still open. The busy state has to be checked within it.
        m_service.script(uploadPath, {0, {}, 100});
        m_service.script(uploadPath, {0, {}, 700});
        QSignalSpy busy(m_share.get(), &CloudShare::busyChanged);
        int finished = 0;
        for (int i = 0; i < 2; ++i)
            m_share->upload(smallFile(), {}, QStringLiteral("pass1234"), 7, {}, std::nullopt, [&](auto) { ++finished; });
        QTRY_COMPARE(finished, 1);
        QVERIFY(m_share->busy());
        QTRY_COMPARE(finished, 2);
        QVERIFY(!m_share->busy());
        // One signal for the start of the first upload and one for the end of the last. The second
        // start and the first end change nothing, so they must not signal.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(m_share->links().size(), 2);
    }

    void secretSources_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QByteArray>("resource"); // "-" for no resource file
        QTest::addColumn<QString>("embedded");
        QTest::addColumn<QString>("secret");
        QTest::newRow("preference first") << "pref" << QByteArray("res\n") << "emb"
                                          << "pref";
        // An empty preference counts as not set, so the resource file is next in line. Blanks and
        // line breaks around its content are cut off, while the one inside stays.
        QTest::newRow("resource, trimmed") << "" << QByteArray("  res secret \n\n") << "emb"
                                           << "res secret";
        QTest::newRow("embedded last") << "" << QByteArray("-") << "emb"
                                       << "emb";
        QTest::newRow("none") << "" << QByteArray("-") << ""
                              << "";
    }

    void secretSources()
    {
        QFETCH(QString, preference);
        QFETCH(QByteArray, resource);
        QFETCH(QString, embedded);
        // Hides the constant of the same name at the top, so the comparison below is with this
        // row's expected value and not with the service's secret.
        QFETCH(QString, secret);
        const QString folder = m_files.filePath(QStringLiteral("resources"));
        QDir().mkpath(folder);
        QFile::remove(folder + QStringLiteral("/ShareSecret.txt"));
        if (resource != "-")
            writeFile(folder + QStringLiteral("/ShareSecret.txt"), resource);
        m_preferences->setValue(CloudShare::secretKey, preference);
        CloudShare::embeddedSecret = embedded;
        QCOMPARE(m_share->uploadSecret(), secret);
        // This overwrites the embedded value with the trimmed content of the resource file, or
        // clears it if there is none. It has to come after the check of uploadSecret(), which
        // needs the row's own embedded value.
        CloudShare::readEmbeddedSecret();
        QCOMPARE(CloudShare::embeddedSecret, resource == "-" ? QString() : QString::fromUtf8(resource).trimmed());
        // The folder lasts for the whole run and cleanup() does not touch it, so a file left here
        // would supply a secret to later tests that expect none.
        QFile::remove(folder + QStringLiteral("/ShareSecret.txt"));
    }

    void secretNeverFollowsARedirectToAnotherSite()
    {
        FakeWebService elsewhere;
        elsewhere.setSecret(secret);
        const QByteArray target = elsewhere.baseUrl().toString().toUtf8() + "api/share/upload";
        // Status 307 asks the client to repeat the same POST at the new address, which would carry
        // the secret header and the file there. The redirect has to be reported as a failed upload
        // instead.
        m_service.script(uploadPath, {307, "{}", 0, false, target});
        QVERIFY(!upload(smallFile()));
        QCOMPARE(m_share->lastError(), std::optional<QString>(QStringLiteral("Upload failed (307).")));
        // A request to the other service could arrive after the first upload has already ended, so
        // it gets a moment to show up before its absence is checked.
        QTest::qWait(100);
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void baseURL_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("secretMayTravel");
        QTest::newRow("unset") << "" << CloudShare::defaultBaseURL << true;
        // Text that is no usable address falls back on the default like an unset one, so a typing
        // error does not leave the share without a service.
        QTest::newRow("not a URL") << "not a url" << CloudShare::defaultBaseURL << true;
        QTest::newRow("https") << "https://relay.example/v1/"
                               << "https://relay.example/v1/" << true;
        // Plain HTTP is accepted for the local machine, where the secret does not cross a network.
        // For other hosts the address is still returned, but the configuration check reports a
        // problem.
        QTest::newRow("loopback http") << "http://127.0.0.1:9/"
                                       << "http://127.0.0.1:9/" << true;
        QTest::newRow("localhost http") << "http://localhost:9/"
                                        << "http://localhost:9/" << true;
        QTest::newRow("plain http") << "http://relay.example/"
                                    << "http://relay.example/" << false;
    }

    void baseURL()
    {
        QFETCH(QString, preference);
        QFETCH(QString, base);
        QFETCH(bool, secretMayTravel);
        m_preferences->setValue(CloudShare::baseKey, preference);
        QCOMPARE(m_share->baseURL(), QUrl(base));
        QCOMPARE(!m_share->configurationProblem(CloudShare::notConfiguredText), secretMayTravel);
        // Each part is encoded as one path segment: the slashes become %2F and the blank %20. Left
        // as they are, the characters "/../" in an identifier would lead to a different address.
        // The expected text is simply joined on, so it relies on the base ending in a slash.
        QCOMPARE(m_share->endpoint({QStringLiteral("api"), QStringLiteral("share"), QStringLiteral("a/../b c")})
                     .toString(QUrl::FullyEncoded),
                 base + QStringLiteral("api/share/a%2F..%2Fb%20c"));
    }
};

// The test class is declared in a source file and uses Q_OBJECT, so the code that moc generates
// for it has to be included here, after the class is complete.
TESSERMOOR_TEST_MAIN(CloudShareTests)
#include "CloudShareTests.moc"
