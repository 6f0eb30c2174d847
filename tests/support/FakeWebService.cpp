#include "support/FakeWebService.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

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
    const QByteArray delimiter = "--" + contentType.mid(at + 9);
    qsizetype from = body.indexOf(delimiter);
    while (from >= 0) {
        const qsizetype start = from + delimiter.size() + 2; // the CRLF after the delimiter
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray part = body.mid(start, next - start);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(headerEnd);
        const qsizetype nameAt = headers.indexOf("name=\"");
        if (headerEnd >= 0 && nameAt >= 0) {
            const qsizetype nameEnd = headers.indexOf('"', nameAt + 6);
            parts.insert(headers.mid(nameAt + 6, nameEnd - nameAt - 6), part.mid(headerEnd + 4));
        }
        from = next + 2;
    }
    return parts;
}

} // namespace

FakeWebService::FakeWebService(QObject* parent)
    : QObject(parent)
    , m_server(this) // moves along with the service to another thread
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QObject::destroyed, this, [this, socket] { m_incoming.remove(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

FakeWebService::~FakeWebService()
{
    // The connections go with the server, after the state they report to.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect(this);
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
    m_sessions[sessionID].commands.append(command);
}

std::optional<QJsonObject> FakeWebService::lastState(const QString& sessionID) const
{
    const auto found = m_sessions.constFind(sessionID);
    return found == m_sessions.cend() ? std::nullopt : found->state;
}

void FakeWebService::readFrom(QTcpSocket* socket)
{
    Incoming& incoming = m_incoming[socket];
    if (incoming.handled)
        return socket->readAll(), void();
    if (!incoming.request) {
        incoming.buffer += socket->readAll();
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
        if (incoming.buffer.size() < incoming.length)
            return;
        request.body = incoming.buffer.left(incoming.length);
        request.bodySize = request.body.size();
    }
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
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(requestLine.at(1).mid(1)));
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    incoming.length = request.header("content-length").toLongLong();
    incoming.buffer.remove(0, headerEnd + 4);
    if (!m_digestPattern.isEmpty() && matches(m_digestPattern, request.path)) {
        incoming.digest = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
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
    auto answer = [this, guarded, request, reply] {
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
    if (request.header("x-tessermoor-upload") != m_secret)
        return {401, json({{"error", "Unauthorized"}})};
    const QStringList path = request.path.split(QLatin1Char('/'));
    const bool share = path.size() >= 2 && path.at(0) == QLatin1String("api") && path.at(1) == QLatin1String("share");
    const bool companion = path.size() >= 3 && path.at(0) == QLatin1String("api")
        && path.at(1) == QLatin1String("companion") && path.at(2) == QLatin1String("session");
    if (share && path.size() == 3 && request.method == "POST" && path.at(2) == QLatin1String("upload"))
        return upload(request);
    if (share && path.size() == 3 && request.method == "DELETE")
        return m_shares.remove(path.at(2)) ? Answer{200, json({{"ok", true}})}
                                           : Answer{404, json({{"error", "Not found"}})};
    if (companion && path.size() == 3 && request.method == "POST")
        return createSession();
    if (companion && path.size() == 5 && request.method == "POST" && path.at(4) == QLatin1String("sync"))
        return sync(path.at(3), request);
    if (companion && path.size() == 4 && request.method == "DELETE")
        return m_sessions.remove(path.at(3)) ? Answer{200, json({{"ok", true}})}
                                             : Answer{404, json({{"error", "Not found"}})};
    return {404, json({{"error", "Not found"}})};
}

FakeWebService::Answer FakeWebService::upload(const Request& request)
{
    const QHash<QByteArray, QByteArray> parts = formParts(request.header("content-type"), request.body);
    if (!parts.contains("file") || !parts.contains("password"))
        return {400, json({{"error", "Missing file or password"}})};
    const qsizetype size = parts.value("file").size();
    const QString id = QStringLiteral("share-%1").arg(m_nextID++);
    m_shares.insert(id);
    const qint64 days = parts.value("days").toLongLong();
    const qint64 expiresAt = QDateTime::currentMSecsSinceEpoch() + days * 86400000LL;
    QJsonObject reply{{"id", id},
                      {"url", baseUrl().toString() + QStringLiteral("s/") + id},
                      {"expiresAt", double(expiresAt)},
                      {"size", double(size)}};
    // Every address in the "emails" field is e-mailed.
    const QStringList recipients = QString::fromUtf8(parts.value("emails"))
                                       .split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    if (!recipients.isEmpty())
        reply.insert(QStringLiteral("emailed"), QJsonArray::fromStringList(recipients));
    return {201, json(reply)};
}

FakeWebService::Answer FakeWebService::createSession()
{
    const QString id = QStringLiteral("session-%1").arg(m_nextID++);
    m_sessions.insert(id, Session{});
    return {200, json({{"id", id}, {"url", baseUrl().toString() + QStringLiteral("c/") + id}})};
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
    found->commands = {};
    return {200, json({{"commands", commands}})};
}

void FakeWebService::send(QTcpSocket* socket, const Answer& answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonFor(answer.status) + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.body.size());
    if (!answer.location.isEmpty())
        head += "\r\nLocation: " + answer.location;
    head += "\r\nConnection: close\r\n\r\n";
    socket->write(head + answer.body);
    socket->disconnectFromHost();
}

void FakeWebService::noteStart(const QString& path)
{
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

ThreadedFakeWebService::ThreadedFakeWebService(const QByteArray& secret)
    : m_service(new FakeWebService)
{
    m_service->setSecret(secret);
    m_service->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_service, &QObject::deleteLater);
    m_thread.start();
}

ThreadedFakeWebService::~ThreadedFakeWebService()
{
    m_thread.quit();
    m_thread.wait();
}
