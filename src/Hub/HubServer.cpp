#include "Hub/HubServer.h"

#include <QBasicTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

QStringList headerLines(const QString& headerText)
{
    return headerText.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// A header line split once at ":", empty leading pieces skipped, both
// pieces trimmed; nothing unless there are exactly two pieces.
std::optional<std::pair<QString, QString>> nameAndValue(const QString& line)
{
    qsizetype start = 0;
    while (start < line.size() && line[start] == QLatin1Char(':'))
        ++start;
    const qsizetype colon = line.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon + 1 == line.size())
        return std::nullopt;
    return std::pair{trimmed(QStringView(line).sliced(start, colon - start)),
                     trimmed(QStringView(line).sliced(colon + 1))};
}

// An optional "+" or "-" followed by decimal digits only, fitting 64 bits.
std::optional<qint64> decimalInteger(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    const bool negative = first != last && *first == '-';
    if (first != last && (*first == '+' || *first == '-'))
        ++first;
    if (first == last || *first < '0' || *first > '9')
        return std::nullopt;
    quint64 magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude);
    if (error != std::errc() || end != last)
        return std::nullopt;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

QString utf8OrEmpty(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

// JSON string contents: the quote, the backslash and control characters
// escaped, everything else as UTF-8.
void appendJSONString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char* plain = utf8.constBegin();
    for (const char* c = plain; c != utf8.constEnd(); ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(plain, c - plain);
        plain = c + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 15]};
            out.append(escape, sizeof escape);
        }
    }
    out.append(plain, utf8.constEnd() - plain);
}

// The download name goes between quotes in a header line: a quote, a
// backslash or a control character in it is percent-encoded, so it can end
// neither the quoted string nor the line.
QByteArray dispositionFileName(const QString& name)
{
    QByteArray out;
    for (const char byte : name.toUtf8()) {
        const auto u = static_cast<unsigned char>(byte);
        if (u == '"' || u == '\\' || u < 0x20 || u == 0x7f)
            out += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        else
            out += byte;
    }
    return out;
}

bool sameKey(QByteArrayView given, QByteArrayView expected)
{
    if (expected.isEmpty())
        return false;
    // Every byte of the expected key is compared whatever the input, so the
    // time taken does not tell how much of a guess was right.
    unsigned difference = given.size() != expected.size();
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference
            |= static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return difference == 0;
}

QByteArray textResponse(int status, const QByteArray& text)
{
    return HubServer::http(status, "text/plain", text);
}

} // namespace

// One accepted connection, read until its request is complete, answered
// once, then closed. Lives on the thread its socket lives on; once the
// request has gone to the main thread it stays alive until the answer is
// back (or its thread ends), so the answer always finds it.
class HubConnection : public QObject {
public:
    // `reader` is the reader thread's context object; deleting it when the
    // thread ends deletes the connections still on that thread.
    HubConnection(HubServer* server, QTcpSocket* socket, QObject* reader)
        : QObject(reader)
        , m_server(server)
        , m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &HubConnection::receive);
        connect(socket, &QTcpSocket::disconnected, this, &HubConnection::closed);
        receive();
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == m_idle.timerId())
            cancel();
    }

private:
    enum class State { Reading, Answering, Closing };

    void receive()
    {
        if (m_state != State::Reading) {
            m_socket->readAll(); // bytes after the request are ignored
            return;
        }
        m_buffer += m_socket->readAll();
        m_idle.start(m_server->idleTimeoutMs(), this);
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (m_buffer.size() > HubServer::maxHeaderBytes + 3)
                send(textResponse(413, "Request too large"));
            return;
        }
        if (headerEnd > HubServer::maxHeaderBytes)
            return send(textResponse(413, "Request too large"));
        const QString header = utf8OrEmpty(QByteArrayView(m_buffer).first(headerEnd));
        // A negative length counts as no body.
        const qint64 length = std::max<qint64>(0, HubServer::contentLength(header));
        if (length > HubServer::maxBodyBytes)
            return send(textResponse(413, "Request too large"));
        const qsizetype bodyStart = headerEnd + 4;
        if (m_buffer.size() - bodyStart >= length)
            respond(header, m_buffer.sliced(bodyStart, length));
    }

    void respond(const QString& header, const QByteArray& body)
    {
        m_state = State::Answering;
        m_idle.stop();
        m_buffer.clear();
        const QStringList pieces = headerLines(header).value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString method = pieces.value(0, QStringLiteral("GET"));
        const QString path = pieces.size() >= 2 ? pieces[1] : QStringLiteral("/");
        std::optional<QByteArray> key;
        if (const auto value = HubServer::headerValue(header, QLatin1String(HubServer::pairingKeyHeader)))
            key = value->toUtf8();
        HubServer* server = m_server;
        QMetaObject::invokeMethod(server, [server, connection = this, method, path, body, key] {
            const QByteArray response = server->buildResponse(method, path, body, key);
            QMetaObject::invokeMethod(connection, [connection, response] { connection->send(response); });
        });
    }

    void send(const QByteArray& response)
    {
        m_state = State::Closing;
        m_idle.stop();
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return deleteLater(); // the peer left while the answer was built
        m_socket->write(response);
        m_socket->flush(); // now, rather than on the next turn of the event loop
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    void cancel()
    {
        m_state = State::Closing;
        m_socket->abort();
        deleteLater();
    }

    void closed()
    {
        if (m_state != State::Answering)
            deleteLater();
    }

    HubServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    QBasicTimer m_idle;
    State m_state = State::Reading;
};

HubServer::HubServer(QObject* parent)
    : QObject(parent)
{
    for (int i = 0; i < readerThreads; ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("app.tessermoor.local-hub.reads"));
        auto* context = new QObject;
        context->moveToThread(thread.get());
        connect(thread.get(), &QThread::finished, context, &QObject::deleteLater, Qt::DirectConnection);
        thread->start();
        m_readerContexts.push_back(context);
        m_readers.push_back(std::move(thread));
    }
}

HubServer::~HubServer()
{
    // Ending the reader threads deletes their connections; answers still on
    // their way to them are dropped with this object's pending events.
    for (const auto& thread : m_readers)
        thread->quit();
    for (const auto& thread : m_readers)
        thread->wait();
}

void HubServer::handle(qintptr socketDescriptor)
{
    QObject* context = m_readerContexts[m_nextReader.fetch_add(1, std::memory_order_relaxed) % readerThreads];
    QMetaObject::invokeMethod(context, [this, context, socketDescriptor] {
        auto* socket = new QTcpSocket;
        if (socket->setSocketDescriptor(socketDescriptor))
            new HubConnection(this, socket, context);
        else
            delete socket;
    });
}

QByteArray HubServer::buildResponse(const QString& method, const QString& rawPath, const QByteArray& body,
                                    const std::optional<QByteArray>& key)
{
    const QStringList pieces = rawPath.split(QLatin1Char('?'), Qt::SkipEmptyParts);
    const QString path = pieces.isEmpty() ? rawPath : pieces.first();
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        return http(200, "text/html; charset=utf-8", phonePage());
    if (path.startsWith(QLatin1String("/api/")) && !sameKey(key.value_or(QByteArray()), m_pairingKey))
        return textResponse(401, "Unauthorized");
    if (path == QLatin1String("/api/status"))
        return http(200, "application/json", statusJSON());
    const bool post = method == QLatin1String("POST");
    if (post && path == QLatin1String("/api/volume")) {
        applyVolume(body);
        return http(200, "application/json", R"({"ok":true})");
    }
    if (post && path == QLatin1String("/api/mute")) {
        applyMute(body);
        return http(200, "application/json", R"({"ok":true})");
    }
    if (path.startsWith(QLatin1String("/share/")))
        return shareResponse(path);
    return textResponse(404, "Not found");
}

QByteArray HubServer::statusJSON() const
{
    const MixerEngine* engine = engineProvider ? engineProvider() : nullptr;
    if (!engine)
        return R"({"apps":[],"system":1})";
    return statusJSON(engine->apps(), engine->systemVolume(), engine->systemMuted());
}

QByteArray HubServer::statusJSON(const std::vector<AudioApp>& apps, float systemVolume, bool systemMuted)
{
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    QByteArray out;
    out.reserve(64 + qsizetype(apps.size()) * 96);
    out += R"({"system":)" + numberText(systemVolume) + R"(,"systemMuted":)" + flag(systemMuted) + R"(,"apps":[)";
    for (size_t i = 0; i < apps.size(); ++i) {
        const AudioApp& app = apps[i];
        out += i ? R"(,{"id":")" : R"({"id":")";
        appendJSONString(out, app.id);
        out += R"(","name":")";
        appendJSONString(out, app.name);
        out += R"(","volume":)";
        out += numberText(app.volume);
        out += R"(,"muted":)";
        out += flag(app.isMuted);
        out += '}';
    }
    out += "]}";
    return out;
}

QByteArray HubServer::numberText(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
    QByteArray out(text, result.ptr - text);
    if (std::all_of(text, result.ptr, [](char c) { return c == '-' || (c >= '0' && c <= '9'); }))
        out += ".0";
    return out;
}

void HubServer::applyVolume(const QByteArray& body) const
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    MixerEngine* engine = engineProvider ? engineProvider() : nullptr;
    if (!document.isObject() || !engine)
        return;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue volume = object.value(QLatin1String("volume"));
    const QJsonValue system = object.value(QLatin1String("system"));
    if (id.isString() && volume.isDouble())
        engine->applyVolume(float(volume.toDouble()), id.toString());
    else if (system.isDouble())
        engine->applySystemVolume(float(system.toDouble()));
}

void HubServer::applyMute(const QByteArray& body) const
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    MixerEngine* engine = engineProvider ? engineProvider() : nullptr;
    if (!document.isObject() || !engine)
        return;
    const QJsonObject object = document.object();
    if (const QJsonValue id = object.value(QLatin1String("id")); id.isString())
        engine->toggleMute(id.toString());
    else if (object.contains(QLatin1String("system")))
        engine->toggleSystemMute();
}

QByteArray HubServer::shareResponse(const QString& path) const
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces[0] != QLatin1String("share"))
        return textResponse(404, "Not found");
    const std::optional<QString> location = shareFileProvider ? shareFileProvider(pieces[1]) : std::nullopt;
    if (!location)
        return textResponse(404, "Expired");
    QFile file(*location);
    if (!file.open(QIODevice::ReadOnly))
        return textResponse(404, "Expired");
    const QByteArray contents = file.readAll();
    if (file.error() != QFileDevice::NoError || contents.size() != file.size())
        return textResponse(404, "Expired");
    const QString name = pieces.size() >= 3 ? pieces[2] : QFileInfo(*location).fileName();
    return http(200, "application/octet-stream", contents,
                {"Content-Disposition: attachment; filename=\"" + dispositionFileName(name) + '"'});
}

QByteArray HubServer::http(int status, const QByteArray& contentType, const QByteArray& body,
                           const QList<QByteArray>& extraHeaderLines)
{
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
    QByteArray out;
    out.reserve(160 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n";
    for (const QByteArray& line : extraHeaderLines)
        out += line + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

qint64 HubServer::contentLength(const QString& headerText)
{
    for (const QString& line : headerLines(headerText)) {
        const auto pair = nameAndValue(line);
        if (pair && pair->first.toLower() == QLatin1String("content-length"))
            return decimalInteger(pair->second).value_or(0);
    }
    return 0;
}

std::optional<QString> HubServer::headerValue(const QString& headerText, const QString& lowerCaseName)
{
    const QStringList lines = headerLines(headerText);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto pair = nameAndValue(lines[i]);
        if (pair && pair->first.toLower() == lowerCaseName)
            return pair->second;
    }
    return std::nullopt;
}

const QByteArray& HubServer::phonePage()
{
    static const QByteArray page = [] {
        QFile file(QStringLiteral(":/hub/phone/index.html"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return page;
}
