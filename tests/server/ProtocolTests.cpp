/*
 * Checks the share and relay protocol over HTTP, one QTest row for each pairing of a case with a
 * backend. The table in cases() feeds protocol_data(), and protocol() then builds the backend, a
 * client and a new token for its row and hands them to the case in a Rig. A case makes its
 * requests through the client and uses the backend for what HTTP cannot do: add or revoke a token,
 * move the time on, count stored files. Since each row has a backend of its own, a case may revoke
 * its token or expect a count of exactly zero without touching the next.
 */
#include "support/TestMain.h"

#include "ServiceBackends.h"
#include "ServiceClient.h"

#include <QJsonArray>

#include <functional>

// One table of the protocol's cases, each run against the real service (its
// files in a folder, and in an S3 bucket) and against the test fake the
// client's tests use, so the two cannot drift apart.
namespace {

// Milliseconds in a day. The LL keeps products in 64 bits: 30 * day is 2592000000, more than a
// 32-bit int can hold.
constexpr qint64 day = 86400000LL;
// Quota in bytes for tokens that should not run out: 2 GiB, one more than the largest 32-bit int,
// so a quota cut to an int shows up in account().
constexpr qint64 pool = 2147483648LL;

// Holds references only, so the backend and client must outlive it; in protocol() all three are
// locals, declared in that order.
struct Rig {
    ServiceBackend& service;
    ServiceClient& client;
    QByteArray token;

    QUrl base() const { return service.base(); }
};

using Case = std::function<void(Rig&)>;

// Read before and after an upload to bracket the expiry it is given. That works only while the
// service's time has not been moved with advance().
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Repeatable content, so an upload can be compared byte for byte with what comes back. The values
// run 0, 138, 25, … and repeat every 251 bytes; the zero at the start would expose code that
// treats the content as a C string.
QByteArray bytes(qsizetype size)
{
    // Leaving the memory unset is fine because the loop writes every byte; size 0 gives an empty
    // array.
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 7919) % 251);
    return out;
}

// The body pushed in each sync. The relay cases depend on its values: the id app.a is the one the
// phone commands name, and both mutes are false, which relayMuteWanted() needs for its count of
// commands.
const QByteArray state = R"({"system":0.5,"systemMuted":false,"apps":[{"id":"app.a","name":"A","volume":0.8,"muted":false}]})";

// Follows one share from upload to download: the reply's fields, the page behind the link, a wrong
// password, then the right one.
void uploadAndFetch(Rig& rig)
{
    const QByteArray file = bytes(5000);
    const qint64 before = nowMs();
    const HttpAnswer up = rig.client.upload(rig.base(), rig.token, file, 7);
    // Dividing by 100 accepts any 2xx status, so 200 and 201 both pass.
    QCOMPARE(up.status / 100, 2);
    const QJsonObject reply = up.json();
    const QString id = reply.value("id").toString();
    const QString url = reply.value("url").toString();
    QVERIFY(!id.isEmpty());
    QVERIFY(QUrl(url).isValid() && url.startsWith(rig.base().toString()));
    QVERIFY2(!url.contains(id), "the link must not be the share's id");
    QCOMPARE(qint64(reply.value("size").toDouble()), qint64(file.size()));
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above a time in
    // milliseconds.
    const qint64 expires = qint64(reply.value("expiresAt").toDouble());
    // The service stamps the share somewhere between the two clock readings, so the expiry must
    // lie between each reading plus seven days. An exact comparison would fail by the few
    // milliseconds the request takes.
    QVERIFY(expires >= before + 7 * day && expires <= nowMs() + 7 * day);
    QVERIFY(reply.value("emailed").toArray().isEmpty());

    // Opening the link without a password must give the form and none of the content; the first 64
    // bytes stand for the file.
    const HttpAnswer page = rig.client.send("GET", QUrl(url));
    QCOMPARE(page.status, 200);
    QVERIFY(page.header("content-type").startsWith("text/html"));
    QVERIFY(page.body.contains("name=\"password\""));
    QVERIFY(!page.body.contains(file.left(64)));

    // The right password with one character added, so a comparison of just the first eight
    // characters would be caught. The refusal has to carry the form again for another try.
    const HttpAnswer wrong = rig.client.unlock(url, "pass12345");
    QCOMPARE(wrong.status, 403);
    QVERIFY(wrong.body.contains("name=\"password\""));

    const HttpAnswer right = rig.client.unlock(url, "pass1234");
    QCOMPARE(right.status, 200);
    QCOMPARE(right.body, file);
    // The file goes out as a download. With nosniff a browser keeps to the declared type, and the
    // sandbox policy denies scripts and the site's origin to content that is opened anyway.
    QCOMPARE(right.header("content-disposition"), QByteArray("attachment; filename*=UTF-8''notes.txt"));
    QCOMPARE(right.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(right.header("content-security-policy"), QByteArray("sandbox"));
}

// Pairs of days asked for and days granted: 90 comes down to 30, 0 and -3 go up to 1, and 30
// stays, which shows that the upper limit is itself allowed.
void daysClamped(Rig& rig)
{
    for (const auto& [days, expected] : {std::pair{90, 30}, std::pair{0, 1}, std::pair{-3, 1}, std::pair{30, 30}}) {
        const qint64 before = nowMs();
        const HttpAnswer up = rig.client.upload(rig.base(), rig.token, "x", days);
        QCOMPARE(up.status / 100, 2);
        const qint64 expires = qint64(up.json().value("expiresAt").toDouble());
        // The days asked for are the failure message, since all four pairs share one test row.
        QVERIFY2(expires >= before + expected * day && expires <= nowMs() + expected * day, qPrintable(QString::number(days)));
    }
}

// The first delete succeeds and the second gets 404, the same answer as for an id that never
// existed. The page and the unlock must both be gone too, not just the entry the delete looks up.
void deleteOwnShare(Rig& rig)
{
    const HttpAnswer up = rig.client.upload(rig.base(), rig.token, "abc");
    const QString id = up.json().value("id").toString();
    const QString url = up.json().value("url").toString();
    QCOMPARE(rig.client.api("DELETE", rig.base(), "api/share/" + id, rig.token).status / 100, 2);
    QCOMPARE(rig.client.api("DELETE", rig.base(), "api/share/" + id, rig.token).status, 404);
    QCOMPARE(rig.client.send("GET", QUrl(url)).status, 404);
    QCOMPARE(rig.client.unlock(url, "pass1234").status, 404);
    QCOMPARE(rig.client.api("DELETE", rig.base(), "api/share/never-was", rig.token).status, 404);
}

// The other token is valid, so this is about ownership, not sign-in. The answer is 404 rather than
// 403, which would confirm that the id exists; the last check shows the share survived.
void anotherTokensDelete(Rig& rig)
{
    const QByteArray other = rig.service.addToken(pool);
    const HttpAnswer up = rig.client.upload(rig.base(), rig.token, "mine");
    const QString id = up.json().value("id").toString();
    const HttpAnswer refused = rig.client.api("DELETE", rig.base(), "api/share/" + id, other);
    QCOMPARE(refused.status, 404);
    QCOMPARE(rig.client.unlock(up.json().value("url").toString(), "pass1234").body, QByteArray("mine"));
}

// The share and the session are made while the token still works, so the later requests name ids
// that were really issued. A 404 there would mean the lookup had answered before the token was
// checked.
void revokedAndUnknownTokens(Rig& rig)
{
    const HttpAnswer up = rig.client.upload(rig.base(), rig.token, "abc");
    const HttpAnswer session = rig.client.api("POST", rig.base(), "api/companion/session", rig.token);
    QCOMPARE(session.status / 100, 2);
    const QString sessionId = session.json().value("id").toString();
    rig.service.revoke(rig.token);
    // A token that was valid once, one never issued and an empty one must all be refused alike, on
    // every call that takes a token.
    for (const QByteArray& token : {rig.token, QByteArray("not-a-token"), QByteArray()}) {
        QCOMPARE(rig.client.upload(rig.base(), token, "abc").status, 401);
        QCOMPARE(rig.client.api("DELETE", rig.base(), "api/share/" + up.json().value("id").toString(), token).status, 401);
        QCOMPARE(rig.client.api("GET", rig.base(), "api/account", token).status, 401);
        QCOMPARE(rig.client.api("POST", rig.base(), "api/companion/session", token).status, 401);
        QCOMPARE(rig.client.api("POST", rig.base(), "api/companion/session/" + sessionId + "/sync", token, state).status, 401);
        QCOMPARE(rig.client.api("DELETE", rig.base(), "api/companion/session/" + sessionId, token).status, 401);
    }
}

// Ten wrong guesses are answered with 403, and the eleventh try gets 429 whatever the password.
// Moving the time on by 11 * 60 * 1000 = 660000 ms must then let the right password through.
void wrongPasswordLimit(Rig& rig)
{
    const QString url = rig.client.upload(rig.base(), rig.token, "guarded").json().value("url").toString();
    for (int attempt = 0; attempt < 10; ++attempt)
        QCOMPARE(rig.client.unlock(url, "guess" + QByteArray::number(attempt)).status, 403);
    // Even the right password waits now…
    QCOMPARE(rig.client.unlock(url, "pass1234").status, 429);
    // …until the window has passed.
    rig.service.advance(11 * 60 * 1000);
    QCOMPARE(rig.client.unlock(url, "pass1234").body, QByteArray("guarded"));
}

// With a quota of 10000, 6000 bytes fit, another 6000 would make 12000 and are refused, and 4000
// then fill it exactly. That last upload passes only if the refused one was not counted and the
// limit itself is allowed.
void quotaRefusal(Rig& rig)
{
    const QByteArray small = rig.service.addToken(10000);
    QCOMPARE(rig.client.upload(rig.base(), small, bytes(6000)).status / 100, 2);
    const HttpAnswer full = rig.client.upload(rig.base(), small, bytes(6000));
    QCOMPARE(full.status, 413);
    // Both kinds of refusal use status 413, so only the code tells a full quota from a file that
    // is too large. Comparing the whole object also rejects extra keys.
    QCOMPARE(full.json(), QJsonObject({{"code", "quota_exceeded"}}));
    QCOMPARE(rig.client.upload(rig.base(), small, bytes(4000)).status / 100, 2);
    const QJsonObject account = rig.client.api("GET", rig.base(), "api/account", small).json();
    QCOMPARE(account.value("used").toDouble(), 10000.0);
    QCOMPARE(account.value("quota").toDouble(), 10000.0);
}

// Tries both sides of the limit: one byte over is refused, the exact size is stored. The usage
// afterwards equals that one file, so the refused upload left nothing behind in the account. The
// limit must stay below pool, or the quota would get in the way.
void fileTooLarge(Rig& rig)
{
    const HttpAnswer big = rig.client.upload(rig.base(), rig.token, bytes(ServiceBackend::maxFileBytes + 1));
    QCOMPARE(big.status, 413);
    QCOMPARE(big.json(), QJsonObject({{"code", "file_too_large"}}));
    QCOMPARE(rig.client.upload(rig.base(), rig.token, bytes(ServiceBackend::maxFileBytes)).status / 100, 2);
    QCOMPARE(rig.client.api("GET", rig.base(), "api/account", rig.token).json().value("used").toDouble(),
             double(ServiceBackend::maxFileBytes));
}

void oddFileNames(Rig& rig)
{
    // Each raw name with its percent-encoded form: a slash becomes %2F, and the two UTF-8 bytes of
    // ï become %C3%AF. In a literal, a hex escape runs on through every hex digit, so \xaf ends
    // here only because v is not one.
    const QList<std::pair<QByteArray, QByteArray>> names = {
        {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
        {"say \"hi\".txt", "say%20%22hi%22.txt"},
        {"na\xc3\xafve; x=1.txt", "na%C3%AFve%3B%20x%3D1.txt"},
    };
    for (const auto& [name, encoded] : names) {
        // The name is part of the content, so a download that returned another upload's file would
        // not match.
        const HttpAnswer up = rig.client.upload(rig.base(), rig.token, "content of " + name, 1, "pass1234", name);
        QCOMPARE(up.status / 100, 2);
        const HttpAnswer got = rig.client.unlock(up.json().value("url").toString(), "pass1234");
        QCOMPARE(got.body, "content of " + name);
        QCOMPARE(got.header("content-disposition"), "attachment; filename*=UTF-8''" + encoded);
    }
}

// Steps to one minute before the expiry, where the page still opens, then two minutes further, to
// one minute past it. The margins leave room for the real time the requests take. Afterwards the
// link, the id, the stored file and the 3000 bytes of usage must all be gone.
void expiredShareGone(Rig& rig)
{
    const int before = rig.service.storedFiles();
    const HttpAnswer up = rig.client.upload(rig.base(), rig.token, bytes(3000), 1);
    const QString url = up.json().value("url").toString();
    QCOMPARE(rig.service.storedFiles(), before + 1);
    rig.service.advance(day - 60000);
    QCOMPARE(rig.client.send("GET", QUrl(url)).status, 200);
    rig.service.advance(2 * 60000);
    QCOMPARE(rig.client.send("GET", QUrl(url)).status, 404);
    QCOMPARE(rig.client.unlock(url, "pass1234").status, 404);
    QCOMPARE(rig.client.api("DELETE", rig.base(), "api/share/" + up.json().value("id").toString(), rig.token).status, 404);
    QCOMPARE(rig.service.storedFiles(), before);
    QCOMPARE(rig.client.api("GET", rig.base(), "api/account", rig.token).json().value("used").toDouble(), 0.0);
}

// The bodies go out through send(), with the token header set by hand, so that they arrive exactly
// as written. The token is good, so the 400 is about the form; the first body has a password part
// but no file.
void malformedUploads(Rig& rig)
{
    const QUrl target = rig.base().resolved(QUrl("api/share/upload"));
    const QList<std::pair<QByteArray, QByteArray>> bodies = {
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npass1234\r\n--b--\r\n"},
        {"multipart/form-data; boundary=b", ServiceClient::uploadForm("b", "abc", 7, "a", "data")},
    };
    for (const auto& [type, body] : bodies) {
        const HttpAnswer answer
            = rig.client.send("POST", target, {{"Content-Type", type}, {"x-tessermoor-upload", rig.token}}, body);
        QCOMPARE(answer.status, 400);
        QVERIFY(!answer.json().value("error").toString().isEmpty());
    }
    QCOMPARE(rig.service.storedFiles(), 0);
}

// Commas and semicolons both separate recipients, and spaces around them are dropped. A word that
// is not an address is reported by name without failing the upload or holding back the two good
// ones.
void recipients(Rig& rig)
{
    const HttpAnswer up
        = rig.client.upload(rig.base(), rig.token, "x", 7, "pass1234", "a", "  ann@example.com, bob@example.org;nobody ");
    QCOMPARE(up.status / 100, 2);
    QCOMPARE(up.json().value("emailed").toArray(), QJsonArray({"ann@example.com", "bob@example.org"}));
    QCOMPARE(up.json().value("emailErrors").toArray(), QJsonArray({"nobody is not an e-mail address."}));
}

// Runs a session from creation to its end, with the hub pushing state through sync and the phone
// reading it and sending commands. Each sync's reply also collects the commands waiting.
void relaySession(Rig& rig)
{
    const HttpAnswer created = rig.client.api("POST", rig.base(), "api/companion/session", rig.token);
    QCOMPARE(created.status / 100, 2);
    const QString id = created.json().value("id").toString();
    const QString url = created.json().value("url").toString();
    // The pairing key sits after the #, a part browsers do not send when they load the page. The
    // session id, which the hub's own calls use, must not appear in the phone's link.
    QVERIFY(url.startsWith(rig.base().toString() + "c/"));
    QVERIFY(url.contains("#k="));
    QVERIFY(!url.contains(id));
    const QString sync = "api/companion/session/" + id + "/sync";

    // Before the first push the phone sees the System row alone.
    QCOMPARE(rig.client.phone("GET", url, "status").json(), QJsonObject({{"system", 1}, {"apps", QJsonArray()}}));
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, state).json(), QJsonObject({{"commands", QJsonArray()}}));
    QCOMPARE(rig.client.phone("GET", url, "status").json(), QJsonDocument::fromJson(state).object());

    // Three commands are queued before the next sync, which must return them in the order sent.
    // The system volume of 1.7 is brought down to 1.0.
    QCOMPARE(rig.client.phone("POST", url, "volume", R"({"id":"app.a","volume":0.25})").status, 200);
    QCOMPARE(rig.client.phone("POST", url, "volume", R"({"system":1.7})").status, 200);
    QCOMPARE(rig.client.phone("POST", url, "mute", R"({"system":true})").status, 200);
    const QJsonArray expected = {QJsonObject{{"type", "volume"}, {"id", "app.a"}, {"volume", 0.25}},
                                 QJsonObject{{"type", "volume"}, {"system", 1.0}},
                                 QJsonObject{{"type", "mute"}, {"system", true}}};
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, state).json().value("commands").toArray(), expected);
    // Each delivered once.
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, state).json(), QJsonObject({{"commands", QJsonArray()}}));

    // Valid JSON, but an array: the state has to be an object.
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, "[1,2]").status, 400);
    QCOMPARE(rig.client.api("DELETE", rig.base(), "api/companion/session/" + id, rig.token).status / 100, 2);
    // Once the session is deleted, the hub's token and the phone's key both get 404, although both
    // were right a moment ago.
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, state).status, 404);
    QCOMPARE(rig.client.phone("GET", url, "status").status, 404);
}

// Another valid token gets the same 404 for this session as the owner gets for an id that does not
// exist. On the phone's side a missing or wrong key is 401, for reading as well as for commands.
void relayOwnershipAndKeys(Rig& rig)
{
    const QByteArray other = rig.service.addToken(pool);
    const QJsonObject created = rig.client.api("POST", rig.base(), "api/companion/session", rig.token).json();
    const QString id = created.value("id").toString();
    const QString url = created.value("url").toString();
    QCOMPARE(rig.client.api("POST", rig.base(), "api/companion/session/" + id + "/sync", other, state).status, 404);
    QCOMPARE(rig.client.api("DELETE", rig.base(), "api/companion/session/" + id, other).status, 404);
    QCOMPARE(rig.client.api("POST", rig.base(), "api/companion/session/nope/sync", rig.token, state).status, 404);
    for (const QByteArray& key : {QByteArray(), QByteArray("wrong-key")}) {
        QCOMPARE(rig.client.phone("GET", url, "status", {}, key).status, 401);
        QCOMPARE(rig.client.phone("POST", url, "mute", R"({"system":true})", key).status, 401);
    }
    // The page itself needs no key: it reads it from the address.
    const HttpAnswer page = rig.client.send("GET", QUrl(url).adjusted(QUrl::RemoveFragment));
    QCOMPARE(page.status, 200);
    QVERIFY(page.header("content-type").startsWith("text/html"));
    // Neither of the refused mutes may have reached the queue.
    QCOMPARE(rig.client.api("POST", rig.base(), "api/companion/session/" + id + "/sync", rig.token, state)
                 .json()
                 .value("commands")
                 .toArray(),
             QJsonArray());
}

// A volume sent as a string, an object without the needed fields and text that is not JSON are
// each refused with 400. The sync at the end shows that nothing of them was queued.
void relayBadPhoneBodies(Rig& rig)
{
    const QJsonObject created = rig.client.api("POST", rig.base(), "api/companion/session", rig.token).json();
    const QString url = created.value("url").toString();
    for (const QByteArray& body : {QByteArray(R"({"id":"a","volume":"0.3"})"), QByteArray("{}"), QByteArray("not json")})
        QCOMPARE(rig.client.phone("POST", url, "volume", body).status, 400);
    QCOMPARE(rig.client.phone("POST", url, "mute", "{}").status, 400);
    QCOMPARE(rig.client.api("POST", rig.base(), "api/companion/session/" + created.value("id").toString() + "/sync",
                            rig.token, state)
                 .json()
                 .value("commands")
                 .toArray(),
             QJsonArray());
}

// The phone says the state it wants: a retried tap never flips twice.
void relayMuteWanted(Rig& rig)
{
    const QJsonObject created = rig.client.api("POST", rig.base(), "api/companion/session", rig.token).json();
    const QString url = created.value("url").toString();
    const QString sync = "api/companion/session/" + created.value("id").toString() + "/sync";
    // The wanted states are measured against this push, in which app.a and the system are both
    // unmuted.
    rig.client.api("POST", rig.base(), sync, rig.token, state);
    QCOMPARE(rig.client.phone("POST", url, "mute", R"({"id":"app.a","muted":true})").status, 200);
    QCOMPARE(rig.client.phone("POST", url, "mute", R"({"id":"app.a","muted":true})").status, 200);
    QCOMPARE(rig.client.phone("POST", url, "mute", R"({"system":true,"muted":false})").status, 200);
    // One command from three requests: the first asks for a change from false to true, the second
    // repeats that wish, and the third wants the system unmuted, which it already is.
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, state).json().value("commands").toArray(),
             QJsonArray({QJsonObject{{"type", "mute"}, {"id", "app.a"}}}));
    // Without a wanted state a mute is the hub's toggle.
    rig.client.phone("POST", url, "mute", R"({"id":"app.a"})");
    rig.client.phone("POST", url, "mute", R"({"id":"app.a"})");
    // Here both requests count, since a toggle sent twice is two changes.
    QCOMPARE(rig.client.api("POST", rig.base(), sync, rig.token, state).json().value("commands").toArray().size(), 2);
}

// The usage starts at exactly 0 because the token is new for this row, then grows by the file's
// 1234 bytes.
void account(Rig& rig)
{
    QCOMPARE(rig.client.api("GET", rig.base(), "api/account", rig.token).json(),
             QJsonObject({{"used", 0}, {"quota", double(pool)}}));
    rig.client.upload(rig.base(), rig.token, bytes(1234));
    QCOMPARE(rig.client.api("GET", rig.base(), "api/account", rig.token).json().value("used").toDouble(), 1234.0);
}

// A case runs only if it is listed here. The table keeps bare pointers to the names, so they must
// be string literals or live as long; it is built on the first call and returned by reference.
const QList<std::pair<const char*, Case>>& cases()
{
    static const QList<std::pair<const char*, Case>> table = {
        {"upload, page, wrong and right password", uploadAndFetch},
        {"days clamped to 1…30", daysClamped},
        {"delete own share, then 404", deleteOwnShare},
        {"another token's delete is 404", anotherTokensDelete},
        {"revoked and unknown tokens get 401", revokedAndUnknownTokens},
        {"wrong-password limit", wrongPasswordLimit},
        {"quota refusal read as an answer", quotaRefusal},
        {"file too large read as an answer", fileTooLarge},
        {"odd file names stored and served safely", oddFileNames},
        {"expired share gone with its file", expiredShareGone},
        {"malformed uploads", malformedUploads},
        {"recipients e-mailed, words that are not addresses named", recipients},
        {"relay session, phone commands, end", relaySession},
        {"relay ownership and pairing keys", relayOwnershipAndKeys},
        {"relay refuses bad phone bodies", relayBadPhoneBodies},
        {"relay mute says the wanted state", relayMuteWanted},
        {"account", account},
    };
    return table;
}

enum class Backend { Service, ServiceOnS3, Fake };

} // namespace

// These specialise a Qt template in the global namespace, so they have to come after the unnamed
// namespace closes.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(Backend)

class ProtocolTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before protocol(), matching it by the _data suffix. Values must be streamed
    // in the order of the columns: backend, then check.
    void protocol_data()
    {
        QTest::addColumn<Backend>("backend");
        QTest::addColumn<Case>("check");
        for (const auto& [name, check] : cases()) {
            QTest::addRow("%s (service)", name) << Backend::Service << check;
            QTest::addRow("%s (service, S3)", name) << Backend::ServiceOnS3 << check;
            QTest::addRow("%s (fake)", name) << Backend::Fake << check;
        }
    }

    void protocol()
    {
        QFETCH(Backend, backend);
        QFETCH(Case, check);
        ServiceConfig config;
        config.holdMs = 0; // held syncs have a test of their own
        std::unique_ptr<S3StandIn> standIn;
        if (backend == Backend::ServiceOnS3) {
            if (!S3StandIn::missing().isEmpty())
                QSKIP(qPrintable(S3StandIn::missing()));
            standIn = std::make_unique<S3StandIn>();
            QVERIFY(standIn->running());
        }
        std::unique_ptr<ServiceBackend> service;
        if (backend == Backend::Fake)
            service = std::make_unique<FakeBackend>();
        else
            service = std::make_unique<RealBackend>(config, RealBackend::Mail::Recorded, standIn.get());
        ServiceClient client;
        Rig rig{*service, client, service->addToken(pool)};
        // A failed QCOMPARE or QVERIFY returns from the case only, so anything added after this
        // call would still run after a failure.
        check(rig);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
TESSERMOOR_TEST_MAIN(ProtocolTests)
#include "ProtocolTests.moc"
