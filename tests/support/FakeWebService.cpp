/*
 * Serves a small HTTP/1.1 site on the loopback interface, with file shares, their password pages
 * and companion sessions. Bytes from a socket gather in m_incoming until readFrom has the head and
 * the whole body. Then handle logs the request, looks for a scripted reply and otherwise lets
 * serve choose a handler, whose Answer goes to send. A connection carries one request and closes
 * after the answer. Shares, sessions and tokens live in memory, and the clock can be replaced to
 * make them age. The class at the end runs the same service on a thread of its own.
 */
#include "support/FakeWebService.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

namespace {

const char* reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 307:
        return "Temporary Redirect";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 405:
        return "Method Not Allowed";
    case 429:
        return "Too Many Requests";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    default:
        return "Status";
    }
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The pattern has to cover the whole path, which carries no leading slash: "api/share" does not
// match "api/share/upload", but "api/share/.*" does.
bool matches(const QString& pattern, const QString& path)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(path).hasMatch();
}

// The parts of a multipart/form-data body by field name.
QHash<QByteArray, QByteArray> formParts(const QByteArray& contentType, const QByteArray& body)
{
    QHash<QByteArray, QByteArray> parts;
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    // The rest of the header value after the 9 characters of "boundary=" is taken as the boundary,
    // so it has to come last and without quotes: "boundary=abc" gives the delimiter "--abc".
    const QByteArray delimiter = "--" + contentType.mid(at + 9);
    qsizetype from = body.indexOf(delimiter);
    while (from >= 0) {
        const qsizetype start = from + delimiter.size() + 2; // the CRLF after the delimiter
        // The CRLF before a delimiter belongs to the delimiter and not to the part, so file
        // contents come out byte for byte. After the closing delimiter nothing more is found and
        // the loop ends.
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray part = body.mid(start, next - start);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(headerEnd);
        const qsizetype nameAt = headers.indexOf("name=\"");
        if (headerEnd >= 0 && nameAt >= 0) {
            const qsizetype nameEnd = headers.indexOf('"', nameAt + 6);
            // The 6 is the length of name=" and the 4 that of the blank line ending the part's
            // headers. A repeated field name keeps its last value.
            parts.insert(headers.mid(nameAt + 6, nameEnd - nameAt - 6), part.mid(headerEnd + 4));
        }
        // Steps over the CRLF, so that from stands on the delimiter opening the next part.
        from = next + 2;
    }
    return parts;
}

// The file part's file name, as the client writes it (to the line's last quote).
QString fileNameOf(const QByteArray& contentType, const QByteArray& body)
{
    const int at = contentType.indexOf("boundary=");
    const QByteArray marker = "name=\"file\"; filename=\"";
    const qsizetype start = at < 0 ? -1 : body.indexOf(marker);
    if (start < 0)
        return {};
    const qsizetype lineEnd = body.indexOf("\r\n", start);
    // Searching backwards from the line's end keeps quotes inside the name: filename="a"b.txt"
    // gives a"b.txt.
    const qsizetype end = body.lastIndexOf('"', lineEnd);
    return QString::fromUtf8(body.mid(start + marker.size(), end - start - marker.size()));
}

QString randomRoute()
{
    // Two UUIDs make 32 bytes, which become 43 characters without padding. The URL alphabet has no
    // slash, so the result stays a single path segment and needs no escaping.
    return QString::fromLatin1((QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// linkPage applies this limit twice, to the wrong passwords of one share and to those of all
// shares together, counting those of the last 600,000 ms.
constexpr int wrongPasswordLimit = 10;
constexpr qint64 wrongPasswordWindowMs = 10 * 60 * 1000;

} // namespace

FakeWebService::FakeWebService(QObject* parent)
    : QObject(parent)
    , m_server(this) // moves along with the service to another thread
{
    // Port 0 lets the system pick a free one, so several services can run side by side; baseUrl()
    // reads the chosen port back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // The entry goes when the socket object does, not at the disconnect, so readFrom's
            // reference into m_incoming stays valid if the socket is aborted while it runs.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_incoming.remove(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// The sockets are children of m_server and are deleted with it. Without the disconnect, their
// destroyed signal would still run the handler that touches m_incoming during teardown.
FakeWebService::~FakeWebService()
{
    // The connections go with the server, after the state they report to.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

// Swaps the main token: the earlier secret stops working, while shares uploaded with it remain and
// their links still open. The quota of 2147483648 bytes is 2 GiB.
void FakeWebService::setSecret(const QByteArray& secret)
{
    if (!m_secret.isEmpty())
        m_tokens.remove(m_secret);
    m_secret = secret;
    m_tokens.insert(secret, Token{2147483648LL, false});
}

void FakeWebService::addToken(const QByteArray& secret, qint64 quota)
{
    m_tokens.insert(secret, Token{quota, false});
}

// Later requests with this token get 401. Its shares stay, and their links need no token.
void FakeWebService::revokeToken(const QByteArray& secret)
{
    m_tokens[secret].revoked = true;
}

// Milliseconds since the epoch, from the test's clock if one is set. Share expiry and the
// wrong-password window both read it, so moving that clock ages both.
qint64 FakeWebService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 FakeWebService::usedBytes(const QByteArray& owner) const
{
    qint64 used = 0;
    for (const Share& share : m_shares)
        if (share.owner == owner)
            used += share.size;
    return used;
}

void FakeWebService::dropExpired()
{
    const qint64 at = now();
    // A share ends at the very millisecond of expiresAt, not after it. serve() calls this first,
    // so quotas and links do not see expired shares.
    m_shares.removeIf([at](const auto& entry) { return entry.value().expiresAt <= at; });
}

QUrl FakeWebService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
}

void FakeWebService::script(const QString& pathPattern, const Reply& reply)
{
    m_scripts.append({pathPattern, reply, false});
}

void FakeWebService::always(const QString& pathPattern, const Reply& reply)
{
    m_scripts.append({pathPattern, reply, true});
}

void FakeWebService::clearScripts()
{
    m_scripts.clear();
}

// Includes requests that got a scripted reply or were dropped, because handle() logs them before
// it decides on an answer.
QList<FakeWebService::Request> FakeWebService::requests(const QString& pathPattern) const
{
    QList<Request> found;
    for (const Request& request : m_requests)
        if (matches(pathPattern, request.path))
            found.append(request);
    return found;
}

void FakeWebService::queueCommand(const QString& sessionID, const QJsonObject& command)
{
    // Needs an id that createSession handed out. For another id this makes a session without an
    // owner, which no token can sync.
    m_sessions[sessionID].commands.append(command);
}

std::optional<QJsonObject> FakeWebService::lastState(const QString& sessionID) const
{
    const auto found = m_sessions.constFind(sessionID);
    // nullopt stands for an unknown session as well as for one that has not synced yet.
    return found == m_sessions.cend() ? std::nullopt : found->state;
}

// Runs again whenever bytes arrive and picks up from the socket's Incoming entry, so head and body
// may be split at any point. The body is either buffered or, for paths matching m_digestPattern,
// hashed piece by piece.
void FakeWebService::readFrom(QTcpSocket* socket)
{
    Incoming& incoming = m_incoming[socket];
    // Bytes after the complete request are read and thrown away; a second request on the same
    // connection gets no answer.
    if (incoming.handled)
        return socket->readAll(), void();
    if (!incoming.request) {
        incoming.buffer += socket->readAll();
        // False means that the head is still incomplete or that the socket was aborted; either way
        // there is nothing to handle now.
        if (!readHead(socket, incoming))
            return;
    } else if (incoming.digest) {
        const QByteArray bytes = socket->readAll();
        incoming.digest->addData(bytes);
        incoming.request->bodySize += bytes.size();
    } else {
        incoming.buffer += socket->readAll();
    }
    Request& request = *incoming.request;
    if (incoming.digest) {
        if (request.bodySize < incoming.length)
            return; // the rest of the body is still on its way
        request.bodyDigest = incoming.digest->result();
    } else {
        // Without a Content-Length header the length is 0, so the request is complete as soon as
        // its head is, with an empty body.
        if (incoming.buffer.size() < incoming.length)
            return;
        request.body = incoming.buffer.left(incoming.length);
        request.bodySize = request.body.size();
    }
    // Set before handle(), because a delayed reply leaves the socket open and more bytes may
    // arrive meanwhile.
    incoming.handled = true;
    incoming.buffer.clear();
    handle(socket, request);
}

// Parses the request line and headers once they are all there; what
// follows them is the start of the body.
bool FakeWebService::readHead(QTcpSocket* socket, Incoming& incoming)
{
    const qsizetype headerEnd = incoming.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = incoming.buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2) {
        socket->abort();
        return false;
    }
    Request request;
    request.method = requestLine.at(0);
    // Drops the leading slash and keeps a query string, so patterns and serve() see both path and
    // query. Decoding comes before serve() splits the path, so an encoded slash separates segments
    // too.
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(requestLine.at(1).mid(1)));
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // Names are stored in lower case, the spelling the lookups here use. A line without a
        // colon, or with nothing before it, is skipped.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    incoming.length = request.header("content-length").toLongLong();
    incoming.buffer.remove(0, headerEnd + 4);
    // A hashed body is not kept: request.body stays empty and just its size and MD5 remain.
    // upload() would find no parts in it and answer 400, so such a path needs a scripted reply to
    // succeed.
    if (!m_digestPattern.isEmpty() && matches(m_digestPattern, request.path)) {
        incoming.digest = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
        // The buffer now holds the first body bytes that came along with the head; they must be
        // hashed before those still to come.
        incoming.digest->addData(incoming.buffer);
        request.bodySize = incoming.buffer.size();
        incoming.buffer.clear();
    }
    incoming.request = request;
    return true;
}

void FakeWebService::handle(QTcpSocket* socket, const Request& request)
{
    m_requests.append(request);
    noteStart(request.path);
    const Reply reply = scriptedReply(request.path).value_or(Reply{});
    QPointer<QTcpSocket> guarded(socket);
    // Runs after the delay, if there is one, so serve() works on the state of that moment and not
    // on that of the arrival. A scripted status of 0 also leads to serve(), which lets a script
    // merely delay the regular answer.
    auto answer = [this, guarded, request, reply] {
        // Comes before the check for a vanished client, so the in-flight count drops again even
        // when nobody is left to answer.
        noteEnd(request.path);
        if (!guarded)
            return;
        if (reply.drop)
            return guarded->abort();
        send(guarded, reply.status ? Answer{reply.status, reply.body, reply.location} : serve(request));
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, answer);
    else
        answer();
}

// The earliest added script that matches wins. A one-time script is used up by this, while a
// sticky one stays and hides later scripts for the same paths.
std::optional<FakeWebService::Reply> FakeWebService::scriptedReply(const QString& path)
{
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        if (!matches(m_scripts.at(i).pattern, path))
            continue;
        const Script script = m_scripts.at(i);
        if (!script.sticky)
            m_scripts.removeAt(i);
        return script.reply;
    }
    return std::nullopt;
}

FakeWebService::Answer FakeWebService::serve(const Request& request)
{
    dropExpired();
    const QStringList path = request.path.split(QLatin1Char('/'));
    // Link pages and phone calls are settled before the token check: their visitors hold a route,
    // and for phone calls a key, but no upload token.
    if (path.size() == 2 && path.at(0) == QLatin1String("s"))
        return linkPage(path.at(1), request);
    if (path.size() >= 2 && path.at(0) == QLatin1String("c"))
        return phone(path, request);
    const QByteArray token = request.header("x-tessermoor-upload");
    const auto known = m_tokens.constFind(token);
    if (token.isEmpty() || known == m_tokens.cend() || known->revoked)
        return {401, json({{"error", "Unauthorized"}})};
    if (path == QStringList{"api", "account"} && request.method == "GET")
        return {200, json({{"used", double(usedBytes(token))}, {"quota", double(known->quota)}})};
    const bool share = path.size() >= 2 && path.at(0) == QLatin1String("api") && path.at(1) == QLatin1String("share");
    const bool companion = path.size() >= 3 && path.at(0) == QLatin1String("api")
        && path.at(1) == QLatin1String("companion") && path.at(2) == QLatin1String("session");
    if (share && path.size() == 3 && request.method == "POST" && path.at(2) == QLatin1String("upload"))
        return upload(request);
    if (share && path.size() == 3 && request.method == "DELETE") {
        // Another token's share is as unknown as a missing one.
        if (m_shares.value(path.at(2)).owner != token || !m_shares.remove(path.at(2)))
            return {404, json({{"error", "Not found"}})};
        return {200, json({{"ok", true}})};
    }
    if (companion && path.size() == 3 && request.method == "POST") {
        const Answer answer = createSession();
        // createSession() does not know the caller, so the new id is read back from its answer to
        // record the owner. Without an owner, sync and delete would answer 404.
        m_sessions[QJsonDocument::fromJson(answer.body).object().value("id").toString()].owner = token;
        return answer;
    }
    // A session of another token is treated like a missing one, so the 404 does not reveal that it
    // exists.
    const bool owned = companion && path.size() >= 4 && m_sessions.contains(path.at(3))
        && m_sessions.value(path.at(3)).owner == token;
    if (companion && path.size() == 5 && request.method == "POST" && path.at(4) == QLatin1String("sync"))
        return owned ? sync(path.at(3), request) : Answer{404, json({{"error", "Unknown session"}})};
    if (companion && path.size() == 4 && request.method == "DELETE")
        return owned && m_sessions.remove(path.at(3)) ? Answer{200, json({{"ok", true}})}
                                                      : Answer{404, json({{"error", "Not found"}})};
    return {404, json({{"error", "Not found"}})};
}

FakeWebService::Answer FakeWebService::upload(const Request& request)
{
    const QHash<QByteArray, QByteArray> parts = formParts(request.header("content-type"), request.body);
    if (!parts.contains("file") || !parts.contains("password"))
        return {400, json({{"error", "Missing file or password"}})};
    const QByteArray owner = request.header("x-tessermoor-upload");
    const qsizetype size = parts.value("file").size();
    if (size > m_maxFileBytes)
        return {413, json({{"code", "file_too_large"}})};
    // Filling the quota exactly is allowed: with 60 of 100 bytes used, a file of 40 passes and one
    // of 41 gets 413.
    if (usedBytes(owner) + size > m_tokens.value(owner).quota)
        return {413, json({{"code", "quota_exceeded"}})};
    // Counts decoded characters, not bytes: three accented letters can take 6 bytes in UTF-8 and
    // are still too short.
    if (QString::fromUtf8(parts.value("password")).size() < 4)
        return {400, json({{"error", "Password must be at least 4 characters."}})};
    const QString id = QStringLiteral("share-%1").arg(m_nextID++);
    bool numeric = false;
    // "0" becomes 1 day and "90" becomes 30. A missing or unreadable value leaves numeric false,
    // and the expiry below then uses 7 days.
    const qint64 days = std::clamp(parts.value("days").trimmed().toLongLong(&numeric), 1LL, 30LL);
    Share share{owner,
                randomRoute(),
                parts.value("password"),
                parts.value("file"),
                fileNameOf(request.header("content-type"), request.body),
                size,
                now() + (numeric ? days : 7) * 86400000LL,
                {}};
    m_shares.insert(id, share);
    QJsonObject reply{{"id", id},
                      {"url", baseUrl().toString() + QStringLiteral("s/") + share.route},
                      {"expiresAt", double(share.expiresAt)},
                      {"size", double(size)}};
    // Every address in the "emails" field is e-mailed; words that are not
    // addresses are named in "emailErrors".
    const QStringList words = QString::fromUtf8(parts.value("emails"))
                                  .split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    // Nothing is sent; the words are just sorted into two lists. To count as an address, a word
    // needs exactly one @ with text before it, and a dot with text on both sides after it.
    QStringList emailed;
    QStringList errors;
    static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    for (const QString& word : words) {
        if (address.match(word).hasMatch())
            emailed.append(word);
        else
            errors.append(QStringLiteral("%1 is not an e-mail address.").arg(word));
    }
    reply.insert(QStringLiteral("emailed"), QJsonArray::fromStringList(emailed));
    reply.insert(QStringLiteral("emailErrors"), QJsonArray::fromStringList(errors));
    return {201, json(reply)};
}

FakeWebService::Answer FakeWebService::createSession()
{
    // Shares and sessions draw from the same counter, so a session made after share-1 is session-2
    // if the counter then stood at 2.
    const QString id = QStringLiteral("session-%1").arg(m_nextID++);
    Session session;
    session.route = randomRoute();
    session.key = randomRoute().toLatin1();
    // The key sits in the fragment, which browsers do not send to a server. The page's script has
    // to pass it on in a header, where phone() checks it.
    session.url = baseUrl().toString() + QStringLiteral("c/") + session.route + QStringLiteral("#k=")
        + QString::fromLatin1(session.key);
    m_sessions.insert(id, session);
    return {200, json({{"id", id}, {"url", session.url}})};
}

FakeWebService::Answer FakeWebService::linkPage(const QString& route, const Request& request)
{
    const auto found = std::find_if(m_shares.begin(), m_shares.end(), [&](const Share& s) { return s.route == route; });
    const QList<QByteArray> pageHeaders = {"X-Content-Type-Options: nosniff"};
    if (found == m_shares.end())
        return {404, "<!doctype html><p>This link has expired or was deleted.</p>", {}, "text/html; charset=utf-8", pageHeaders};
    const QByteArray page = "<!doctype html><form method=\"post\"><input name=\"password\" type=\"password\"></form>";
    if (request.method == "GET")
        return {200, page, {}, "text/html; charset=utf-8", pageHeaders};
    if (request.method != "POST")
        return {405, json({{"error", "Not allowed"}})};
    const qint64 since = now() - wrongPasswordWindowMs;
    const auto recent = [since](const QList<qint64>& times) {
        return std::count_if(times.begin(), times.end(), [since](qint64 at) { return at > since; });
    };
    // After ten wrong tries within the window even the right password gets 429. Refused tries are
    // not recorded, so the block ends as the old entries age out.
    if (recent(found->wrongPasswords) >= wrongPasswordLimit || recent(m_wrongPasswords) >= wrongPasswordLimit)
        return {429, page, {}, "text/html; charset=utf-8", pageHeaders};
    QByteArray form = request.body;
    // Form encoding writes a space as a plus. Replacing it before the percent decoding keeps real
    // plus signs: "a+b%2Bc" becomes "a b+c".
    form.replace('+', ' ');
    const QByteArray password
        = QUrlQuery(QString::fromLatin1(form)).queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toUtf8();
    if (password != found->password) {
        found->wrongPasswords.append(now());
        m_wrongPasswords.append(now());
        return {403, page, {}, "text/html; charset=utf-8", pageHeaders};
    }
    return {200,
            found->bytes,
            {},
            "application/octet-stream",
            {"Content-Disposition: attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(found->fileName),
             "X-Content-Type-Options: nosniff", "Content-Security-Policy: sandbox"}};
}

FakeWebService::Answer FakeWebService::phone(const QStringList& path, const Request& request)
{
    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const Session& s) { return s.route == path.at(1); });
    if (found == m_sessions.end())
        return {404, json({{"error", "This companion link has ended."}})};
    // "c/route/" splits into three segments with an empty last one and shows the same page as
    // "c/route". The page asks for no key, since the first visit cannot send one.
    if (path.size() == 2 || (path.size() == 3 && path.at(2).isEmpty()))
        return {200, "<!doctype html><title>Tessermoor</title>", {}, "text/html; charset=utf-8"};
    if (path.size() != 4 || path.at(2) != QLatin1String("api"))
        return {404, json({{"error", "Not found"}})};
    if (request.header("x-tessermoor-key") != found->key)
        return {401, json({{"error", "Unauthorized"}})};
    // Before the desktop's first sync the phone gets a full system volume and an empty app list.
    if (path.at(3) == QLatin1String("status") && request.method == "GET")
        return {200, found->state ? json(*found->state) : QByteArray("{\"system\":1,\"apps\":[]}")};
    if ((path.at(3) == QLatin1String("volume") || path.at(3) == QLatin1String("mute")) && request.method == "POST")
        return phoneCommand(*found, path.at(3), request);
    return {404, json({{"error", "Not found"}})};
}

// As the real relay: volumes pass on clamped; a mute that names the state
// the phone wants becomes a toggle only when the desktop's last state (with
// the toggles already waiting) differs.
FakeWebService::Answer FakeWebService::phoneCommand(Session& session, const QString& call, const Request& request)
{
    const QJsonObject fields = QJsonDocument::fromJson(request.body).object();
    const QString id = fields.value("id").toString();
    QJsonObject command{{"type", call}};
    if (call == QLatin1String("volume")) {
        // An id takes precedence: with an id but no numeric volume the answer is 400, even if a
        // system volume was sent too. A value such as 1.7 is passed on as 1.0.
        if (!id.isEmpty() && fields.value("volume").isDouble())
            command.insert("id", id), command.insert("volume", std::clamp(fields.value("volume").toDouble(), 0.0, 1.0));
        else if (id.isEmpty() && fields.value("system").isDouble())
            command.insert("system", std::clamp(fields.value("system").toDouble(), 0.0, 1.0));
        else
            return {400, json({{"error", "Send an id and a volume, or a system volume."}})};
    } else {
        if (id.isEmpty() && !fields.contains("system"))
            return {400, json({{"error", "Send an id, or system."}})};
        id.isEmpty() ? command.insert("system", true) : command.insert("id", id);
        // Without a boolean "muted", or before the first sync, there is nothing to compare and the
        // toggle is queued as it is.
        if (fields.value("muted").isBool() && session.state) {
            std::optional<bool> shown;
            if (id.isEmpty() && session.state->contains("systemMuted"))
                shown = session.state->value("systemMuted").toBool();
            for (const QJsonValue& app : session.state->value("apps").toArray())
                if (!id.isEmpty() && app.toObject().value("id").toString() == id)
                    shown = app.toObject().value("muted").toBool();
            // Stays empty when the state does not mention the app or the system mute; the toggle
            // is then queued unchecked.
            if (shown) {
                // Say the desktop last showed unmuted and one toggle is waiting: effective is then
                // true. A phone asking for muted gets ok with nothing queued, while one asking for
                // unmuted adds a second toggle. System toggles carry no id, which reads as an
                // empty string and equals the empty id here.
                bool effective = *shown;
                for (const QJsonValue& waiting : session.commands)
                    if (waiting.toObject().value("type") == QLatin1String("mute")
                        && waiting.toObject().value("id").toString() == id)
                        effective = !effective;
                if (effective == fields.value("muted").toBool())
                    return {200, json({{"ok", true}})};
            }
        }
    }
    session.commands.append(command);
    return {200, json({{"ok", true}})};
}

FakeWebService::Answer FakeWebService::sync(const QString& sessionID, const Request& request)
{
    const auto found = m_sessions.find(sessionID);
    if (found == m_sessions.end())
        return {404, json({{"error", "Unknown session"}})};
    const QJsonDocument state = QJsonDocument::fromJson(request.body);
    if (!state.isObject())
        return {400, json({{"error", "Bad state"}})};
    found->state = state.object();
    const QJsonArray commands = found->commands;
    // Emptied as they are handed out, so a command reaches the desktop once. A body that is not a
    // JSON object returns earlier and leaves both the commands and the last state as they were.
    found->commands = {};
    return {200, json({{"commands", commands}})};
}

void FakeWebService::send(QTcpSocket* socket, const Answer& answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonFor(answer.status) + "\r\n";
    head += "Content-Type: " + answer.contentType + "\r\nContent-Length: " + QByteArray::number(answer.body.size());
    if (!answer.location.isEmpty())
        head += "\r\nLocation: " + answer.location;
    for (const QByteArray& line : answer.headers)
        head += "\r\n" + line;
    head += "\r\nConnection: close\r\n\r\n";
    socket->write(head + answer.body);
    // Closes after the written bytes have gone out, whereas abort() would discard them.
    socket->disconnectFromHost();
}

void FakeWebService::noteStart(const QString& path)
{
    // The keys are the patterns being watched; a path that matches none is not counted. Two
    // overlapping requests raise the count to 2 and the maximum with it; noteEnd() brings the
    // count back to 0 and the maximum stays 2.
    for (auto it = m_maxInFlight.begin(); it != m_maxInFlight.end(); ++it) {
        if (!matches(it.key(), path))
            continue;
        const int now = ++m_inFlight[it.key()];
        it.value() = std::max(it.value(), now);
    }
}

void FakeWebService::noteEnd(const QString& path)
{
    for (auto it = m_maxInFlight.begin(); it != m_maxInFlight.end(); ++it)
        if (matches(it.key(), path))
            --m_inFlight[it.key()];
}

// The service is created without a parent because Qt does not move an object that has one to
// another thread. The secret is set before the move, while this thread still owns the service.
ThreadedFakeWebService::ThreadedFakeWebService(const QByteArray& secret)
    : m_service(new FakeWebService)
{
    m_service->setSecret(secret);
    m_service->moveToThread(&m_thread);
    // Deletes the service on its own thread as that thread ends, so its sockets and timers are
    // torn down where they lived.
    QObject::connect(&m_thread, &QThread::finished, m_service, &QObject::deleteLater);
    m_thread.start();
}

ThreadedFakeWebService::~ThreadedFakeWebService()
{
    m_thread.quit();
    // Waits until the thread has ended, and the service with it, because a QThread must not be
    // destroyed while it runs.
    m_thread.wait();
}
