#include "Hub/HubServer.h"

#include "Foundation/Logging.h"
#include "platform/ConnectionAcceptor.h"
#include "platform/StreamSocket.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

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
std::optional<qint64> decimalInteger(std::string_view text)
{
    const char* first = text.data();
    const char* last = first + text.size();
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

std::optional<qint64> decimalInteger(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return decimalInteger(std::string_view(bytes.constData(), size_t(bytes.size())));
}

std::string_view trimmed(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == text.npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

bool equalsLowerCase(std::string_view text, std::string_view lowerCase)
{
    return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// nameAndValue on the bytes of an ASCII line.
std::optional<std::pair<std::string_view, std::string_view>> asciiNameAndValue(std::string_view line)
{
    const size_t start = std::min(line.find_first_not_of(':'), line.size());
    const size_t colon = line.find(':', start);
    if (colon == line.npos || colon + 1 == line.size())
        return std::nullopt;
    return std::pair{trimmed(line.substr(start, colon - start)), trimmed(line.substr(colon + 1))};
}

// HubServer::requestHead's reading, straight from the bytes, for a header
// that is ASCII only (as clients send them): read the same way, it makes no
// text but the method and path. Nothing for any other header.
std::optional<HubServer::RequestHead> asciiRequestHead(QByteArrayView bytes)
{
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    const std::string_view header(bytes.data(), size_t(bytes.size()));
    HubServer::RequestHead head;
    std::optional<qint64> length;
    int index = 0; // of the line among those that are not empty
    for (size_t position = 0; position <= header.size();) {
        const size_t end = std::min(header.find("\r\n", position), header.size());
        const std::string_view line = header.substr(position, end - position);
        position = end + 2;
        if (line.empty())
            continue;
        if (index == 0) {
            // The request line's first two pieces between spaces.
            std::string_view pieces[2];
            int found = 0;
            for (size_t at = 0; found < 2 && (at = line.find_first_not_of(' ', at)) != line.npos;) {
                const size_t pieceEnd = std::min(line.find(' ', at), line.size());
                pieces[found++] = line.substr(at, pieceEnd - at);
                at = pieceEnd;
            }
            if (found >= 1)
                head.method = QString::fromLatin1(pieces[0].data(), qsizetype(pieces[0].size()));
            if (found >= 2)
                head.path = QString::fromLatin1(pieces[1].data(), qsizetype(pieces[1].size()));
        }
        // The length may be named on any line; the key only after the request line.
        if (!length || (index > 0 && !head.key)) {
            if (const auto pair = asciiNameAndValue(line)) {
                if (!length && equalsLowerCase(pair->first, "content-length"))
                    length = decimalInteger(pair->second).value_or(0);
                else if (index > 0 && !head.key && equalsLowerCase(pair->first, HubServer::pairingKeyHeader))
                    head.key = QByteArray(pair->second.data(), qsizetype(pair->second.size()));
            }
        }
        ++index;
    }
    if (head.method.isEmpty())
        head.method = QStringLiteral("GET");
    if (head.path.isEmpty())
        head.path = QStringLiteral("/");
    head.bodyLength = std::max<qint64>(0, length.value_or(0));
    return head;
}

QString utf8OrEmpty(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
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
// once, then closed. Lives on the socket loop of the reader that took it.
//
// Reading stops once the request is complete, so a client that shuts down
// its sending side after the request still gets the answer, and nothing
// more is held for it. A download is read from its file chunk by chunk as
// the previous one leaves.
//
// Once answered, a connection whose client had sent exactly its request,
// and nothing was waiting behind it, is closed at once. Any other ends its
// sending side and waits briefly for the client to close, discarding what
// it still sends: closing a socket with unread bytes makes the system reset
// the connection, which can cut off the answer on its way.
class HubConnection final : public StreamSocket {
public:
    HubConnection(HubServer* server, std::shared_ptr<HubServer::Slot> slot, qintptr descriptor)
        : StreamSocket(*slot->reader->loop, descriptor)
        , m_server(server)
        , m_slot(std::move(slot))
    {
        startDeadline(std::chrono::milliseconds(m_server->requestTimeoutMs()));
        setReading(true);
        if (!m_server->enlist(*m_slot, this)) {
            evict();
            return;
        }
        // A client sends its request as soon as it has connected, so it is
        // often here already: answered now, not a turn of the loop later.
        receive();
    }

    ~HubConnection() override
    {
        m_server->unreserve(m_held);
        m_server->release(*m_slot);
    }

    // Closes the connection, if its request is still incomplete, to admit
    // a newer one.
    void evict()
    {
        if (m_state == State::Reading)
            drop(QStringLiteral("closed to admit a newer one (%1 connections open)")
                     .arg(m_server->m_limits.maxConnections));
    }

private:
    enum class State { Reading, Sending, Lingering };

    const HubServer::Published& published() const { return m_server->published(*m_slot->reader); }

    void readyRead() override { receive(); }
    void bytesWritten(qint64) override { pump(); }
    void broken() override { discard(); }

    void deadlineReached() override
    {
        if (m_state == State::Reading)
            drop(QStringLiteral("request not complete within %1 ms").arg(m_server->requestTimeoutMs()));
        else if (m_state == State::Sending)
            drop(QStringLiteral("nothing of the answer taken for %1 ms").arg(m_server->requestTimeoutMs()));
        else
            discard(); // answered, and the client does not close
    }

    // Reads go through one buffer per thread; a connection keeps only the
    // bytes of its request.
    static char* readBuffer()
    {
        thread_local std::unique_ptr<char[]> buffer(new char[HubServer::chunkBytes]);
        return buffer.get();
    }

    void receive()
    {
        if (m_state == State::Lingering)
            return linger();
        if (m_state != State::Reading || isDiscarded())
            return;
        char* const buffer = readBuffer();
        for (qsizetype got; (got = read(buffer, HubServer::chunkBytes)) > 0;) {
            if (!m_server->reserve(got)) {
                refuse(QStringLiteral("requests in progress hold too much"));
                return;
            }
            m_held += got;
            m_buffer.append(buffer, got);
            // A read that did not fill the buffer took all that was there.
            m_drained = got < HubServer::chunkBytes;
            if (parse())
                return;
        }
        if (peerFinished() || isBroken())
            discard(); // gone before the request was complete
    }

    // True once the request has its answer.
    bool parse()
    {
        if (m_bodyStart < 0) {
            const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0 && m_buffer.size() <= HubServer::maxHeaderBytes + 3)
                return false;
            if (headerEnd < 0 || headerEnd > HubServer::maxHeaderBytes)
                return refuse(QStringLiteral("header over %1 bytes").arg(HubServer::maxHeaderBytes));
            m_head = HubServer::requestHead(QByteArrayView(m_buffer).first(headerEnd));
            m_bodyStart = headerEnd + 4;
            // Only a command reads its body: every other request, a keyless
            // one above all, is answered as soon as its header is in.
            const HubServer::Published& current = published();
            m_request = m_server->route(m_head.method, m_head.path, m_head.key, current);
            if (m_request.route != HubServer::Route::Command) {
                m_onlyRequest = m_drained && m_head.bodyLength == 0 && m_buffer.size() == m_bodyStart;
                return answer(m_server->respond(m_request, {}, current));
            }
            if (m_head.bodyLength > HubServer::maxBodyBytes)
                return refuse(QStringLiteral("body over %1 bytes").arg(HubServer::maxBodyBytes));
        }
        if (m_buffer.size() - m_bodyStart < m_head.bodyLength)
            return false;
        m_onlyRequest = m_drained && m_buffer.size() == m_bodyStart + m_head.bodyLength;
        return answer(m_server->respond(m_request, m_buffer.sliced(m_bodyStart, m_head.bodyLength), published()));
    }

    bool refuse(const QString& reason)
    {
        qCWarning(lcHub).noquote() << "answered 413 to" << peerAddress() << "and closed:" << reason;
        return answer({HubServer::http(413, "text/plain", "Request too large"), {}});
    }

    void drop(const QString& reason)
    {
        qCWarning(lcHub).noquote() << "dropped the connection from" << peerAddress() + QLatin1Char(':') << reason;
        m_state = State::Lingering;
        discard();
    }

    bool answer(HubServer::Response response)
    {
        m_state = State::Sending;
        stopDeadline();
        m_server->complete(*m_slot);
        m_server->unreserve(std::exchange(m_held, 0));
        m_buffer = QByteArray();
        setReading(false);
        m_file = std::move(response.file);
        m_fileLeft = m_file ? m_file->size() : 0;
        write(response.bytes);
        pump();
        return true;
    }

    // Tops up what waits to be sent from the download's file, a chunk at a
    // time, and ends the answer once everything has gone.
    void pump()
    {
        if (m_state != State::Sending || isDiscarded())
            return;
        while (m_fileLeft > 0 && bytesToWrite() < HubServer::chunkBytes) {
            const QByteArray chunk = m_file->read(std::min<qint64>(HubServer::chunkBytes, m_fileLeft));
            if (chunk.isEmpty()) {
                // The file shrank or failed under us: the promised length cannot be kept.
                qCWarning(lcHub) << "stopped a download to" << peerAddress() << "- the file could not be read";
                return discard();
            }
            m_fileLeft -= chunk.size();
            write(chunk);
        }
        m_server->noteQueued(bytesToWrite());
        if (m_fileLeft > 0 || bytesToWrite() > 0) {
            // A client that stops reading would hold its connection forever.
            startDeadline(std::chrono::milliseconds(m_server->requestTimeoutMs()));
            return;
        }
        m_file.reset();
        m_state = State::Lingering;
        if (m_onlyRequest)
            return discard(); // closed once this turn is over
        finishSending();
        startDeadline(HubServer::lingerTimeout);
        // What the client still sends is read (and dropped) as it comes.
        setReading(true);
    }

    void linger()
    {
        // A few chunks per turn, so the deadline still gets its turn against a fast sender.
        char* const buffer = readBuffer();
        for (int i = 0; i < 16 && read(buffer, HubServer::chunkBytes) > 0; ++i) {
        }
        if (peerFinished() || isBroken())
            discard();
    }

    HubServer* m_server;
    std::shared_ptr<HubServer::Slot> m_slot;
    State m_state = State::Reading;
    QByteArray m_buffer;
    qint64 m_held = 0; // bytes of m_buffer counted against the server's limit
    qsizetype m_bodyStart = -1; // -1 until the header is in
    bool m_drained = false; // the last read left nothing behind
    bool m_onlyRequest = false; // the client sent its request and nothing more
    HubServer::RequestHead m_head;
    HubServer::Request m_request;
    std::shared_ptr<QFile> m_file;
    qint64 m_fileLeft = 0;
};

HubServer::HubServer(Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_current(std::make_shared<Published>(Published{
          CompanionMixer::absentStateJSON(), http(200, "application/json", CompanionMixer::absentStateJSON()), {}, {}}))
    , m_requestTimeoutMs(int(limits.requestTimeout.count()))
{}

// The reader threads start when the server first serves, not with the
// program: a program that has yet to listen spends no time on them. The
// list does not change after that, so the readers read it unlocked.
QString HubServer::startReaders()
{
    if (m_readers.empty()) {
        for (int i = 0; i < readerThreads; ++i) {
            auto reader = std::make_unique<Reader>();
            reader->loop = std::make_unique<SocketLoop>(QStringLiteral("app.tessermoor.local-hub.reads"));
            m_readers.push_back(std::move(reader));
        }
    }
    for (const auto& reader : m_readers) {
        if (const QString error = reader->loop->error(); !error.isEmpty()) {
            // None serves, and the next listener tries again.
            m_readers.clear();
            return error;
        }
    }
    return {};
}

HubServer::~HubServer()
{
    // Ending the reader threads deletes their connections and acceptors,
    // while the readers' bookkeeping is still there.
    for (const auto& reader : m_readers)
        reader->loop.reset();
}

void HubServer::setMixer(std::unique_ptr<CompanionMixer> mixer)
{
    m_mixer = std::move(mixer);
    if (m_mixer)
        m_mixer->watch(this, [this] { publishStatus(); });
    publishStatus();
}

void HubServer::publishStatus()
{
    const QByteArray status = m_mixer && m_mixer->exists() ? m_mixer->stateJSON() : CompanionMixer::absentStateJSON();
    const QByteArray answer = http(200, "application/json", status);
    publish([&](Published& published) {
        published.status = status;
        published.statusAnswer = answer;
    });
}

void HubServer::setShareFiles(const QHash<QString, QString>& files)
{
    publish([&](Published& published) { published.shareFiles = files; });
}

void HubServer::setPairingKey(const QByteArray& key)
{
    publish([&](Published& published) { published.pairingKey = key; });
}

void HubServer::publish(const std::function<void(Published&)>& change)
{
    const QMutexLocker lock(&m_published);
    auto next = std::make_shared<Published>(*m_current);
    change(*next);
    m_current = std::move(next);
    m_publishedVersion.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const HubServer::Published> HubServer::published() const
{
    const QMutexLocker lock(&m_published);
    return m_current;
}

const HubServer::Published& HubServer::published(Reader& reader) const
{
    const quint64 version = m_publishedVersion.load(std::memory_order_acquire);
    if (version != reader.publishedVersion) {
        const QMutexLocker lock(&m_published);
        reader.published = m_current;
        // What was taken is at least as new as `version`.
        reader.publishedVersion = version;
    }
    return *reader.published;
}

void HubServer::serve(qintptr listener, std::function<void(const QString&)> failed)
{
    startReaders();
    for (const auto& owned : m_readers) {
        Reader* reader = owned.get();
        reader->loop->post([this, reader, listener, failed] {
            delete std::exchange(reader->acceptor, nullptr);
            reader->acceptor = new ConnectionAcceptor(*reader->loop, listener,
                                                      [this, reader, failed] { acceptWaiting(*reader, failed); });
        });
    }
}

void HubServer::stopServing()
{
    for (const auto& owned : m_readers) {
        Reader* reader = owned.get();
        reader->loop->run([reader] { delete std::exchange(reader->acceptor, nullptr); });
    }
}

void HubServer::acceptWaiting(Reader& reader, const std::function<void(const QString&)>& failed)
{
    constexpr int batch = 16;
    ConnectionAcceptor& acceptor = *reader.acceptor;
    for (int i = 0; i < batch; ++i) {
        ConnectionAcceptor::Result taken;
        std::shared_ptr<Slot> slot;
        {
            // Admitted in the order they leave the listener's queue,
            // whichever thread takes them; answered outside the lock.
            const QMutexLocker accepting(&m_accepting);
            taken = acceptor.accept();
            if (taken.status == ConnectionAcceptor::Status::Accepted)
                slot = admit(reader);
        }
        switch (taken.status) {
        case ConnectionAcceptor::Status::Accepted:
            if (!slot) {
                qCWarning(lcHub) << "refused a connection:" << m_limits.maxConnections
                                 << "connections open, all answered";
                StreamSocket::closeDescriptor(taken.descriptor);
                continue;
            }
            new HubConnection(this, std::move(slot), taken.descriptor);
            continue;
        case ConnectionAcceptor::Status::NoneWaiting:
            return;
        case ConnectionAcceptor::Status::OutOfResources:
            // Connections wait in the listener's queue until descriptors are free again.
            return acceptor.pause(resourceRetry);
        case ConnectionAcceptor::Status::Broken:
            acceptor.stop();
            return failed(taken.error);
        }
    }
}

std::shared_ptr<HubServer::Slot> HubServer::admit(Reader& reader)
{
    if (m_open.load() >= m_limits.maxConnections) {
        // The oldest incomplete connection of any reader makes room.
        Reader* oldestReader = nullptr;
        quint64 oldestAge = 0;
        for (const auto& candidate : m_readers) {
            const QMutexLocker lock(&candidate->lock);
            if (!candidate->incomplete.empty() && (!oldestReader || candidate->incomplete.front()->age < oldestAge)) {
                oldestReader = candidate.get();
                oldestAge = candidate->incomplete.front()->age;
            }
        }
        if (!oldestReader)
            return nullptr;
        std::shared_ptr<Slot> oldest;
        {
            const QMutexLocker lock(&oldestReader->lock);
            // Its reader may have completed it meanwhile; then the front now
            // is its next oldest, no older than any other reader's.
            if (oldestReader->incomplete.empty())
                return nullptr;
            oldest = oldestReader->incomplete.front();
            oldestReader->incomplete.pop_front();
            oldest->evicted = true;
            --m_open;
        }
        // Told on its own thread, where it is deleted: a connection still
        // enlisted there is alive, since its destructor takes the lock first.
        oldestReader->loop->post([oldest] {
            HubConnection* connection = nullptr;
            {
                const QMutexLocker lock(&oldest->reader->lock);
                connection = oldest->connection;
            }
            if (connection)
                connection->evict();
        });
    }
    ++m_open;
    auto slot = std::make_shared<Slot>(Slot{&reader, ++m_admitted});
    const QMutexLocker lock(&reader.lock);
    reader.incomplete.push_back(slot);
    return slot;
}

bool HubServer::enlist(Slot& slot, HubConnection* connection)
{
    const QMutexLocker lock(&slot.reader->lock);
    slot.connection = connection;
    return !slot.evicted;
}

void HubServer::complete(const Slot& slot)
{
    const QMutexLocker lock(&slot.reader->lock);
    std::erase_if(slot.reader->incomplete, [&](const std::shared_ptr<Slot>& entry) { return entry.get() == &slot; });
}

void HubServer::release(Slot& slot)
{
    const QMutexLocker lock(&slot.reader->lock);
    std::erase_if(slot.reader->incomplete, [&](const std::shared_ptr<Slot>& entry) { return entry.get() == &slot; });
    slot.connection = nullptr;
    if (!slot.evicted)
        --m_open;
}

bool HubServer::reserve(qint64 bytes)
{
    if (m_pendingBytes.fetch_add(bytes) + bytes <= m_limits.maxPendingBytes)
        return true;
    m_pendingBytes -= bytes;
    return false;
}

void HubServer::noteQueued(qint64 bytes)
{
    qint64 peak = m_peakQueued.load();
    while (bytes > peak && !m_peakQueued.compare_exchange_weak(peak, bytes)) {
    }
}

HubServer::Request HubServer::route(const QString& method, const QString& rawPath, const std::optional<QByteArray>& key,
                                    const Published& published) const
{
    // The first piece between question marks that is not empty.
    QStringView path = rawPath;
    for (const QStringView piece : QStringView(rawPath).tokenize(QLatin1Char('?'), Qt::SkipEmptyParts)) {
        path = piece;
        break;
    }
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        return {Route::Page};
    if (path.startsWith(QLatin1String("/api/"))) {
        if (!sameKey(key.value_or(QByteArray()), published.pairingKey))
            return {Route::Unauthorized};
    }
    if (path == QLatin1String("/api/status"))
        return {Route::Status};
    const bool post = method == QLatin1String("POST");
    if (post && path == QLatin1String("/api/volume"))
        return {Route::Command, CompanionMixer::Command::Volume};
    if (post && path == QLatin1String("/api/mute"))
        return {Route::Command, CompanionMixer::Command::Mute};
    if (path.startsWith(QLatin1String("/share/")))
        return {Route::Share, {}, path.toString()};
    return {Route::NotFound};
}

HubServer::Response HubServer::buildResponse(const QString& method, const QString& path, const QByteArray& body,
                                             const std::optional<QByteArray>& key)
{
    const std::shared_ptr<const Published> current = published();
    return respond(route(method, path, key, *current), body, *current);
}

HubServer::Response HubServer::respond(const Request& request, const QByteArray& body, const Published& published)
{
    switch (request.route) {
    case Route::Page:
        return {http(200, "text/html; charset=utf-8", phonePage())};
    case Route::Unauthorized:
        return {textResponse(401, "Unauthorized")};
    case Route::Status:
        return {published.statusAnswer};
    case Route::Command:
        // Whatever the body holds, and whatever the mixer makes of it.
        command(request.command, body);
        return {http(200, "application/json", R"({"ok":true})")};
    case Route::Share:
        return shareResponse(request.path, published);
    case Route::NotFound:
        break;
    }
    return {textResponse(404, "Not found")};
}

QByteArray HubServer::statusJSON() const
{
    return published()->status;
}

void HubServer::command(CompanionMixer::Command command, const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return;
    QJsonObject fields = document.object();
    if (command == CompanionMixer::Command::Volume)
        return setVolume(std::move(fields));
    QMetaObject::invokeMethod(this, [this, command, fields = std::move(fields)] { apply(command, fields); });
}

// A slider sends levels faster than a busy main thread may apply them (each
// is stored): the levels for one target that arrive while one waits to be
// applied replace it, so the main thread never falls behind by more than one
// level per target. Mute commands toggle, so each is applied.
void HubServer::setVolume(QJsonObject fields)
{
    const QJsonValue id = fields.value(QLatin1String("id"));
    const QString target = id.isString() ? id.toString() : QString();
    {
        const QMutexLocker lock(&m_commands);
        const bool waiting = m_pendingVolumes.contains(target);
        m_pendingVolumes.insert(target, std::move(fields));
        if (waiting)
            return;
    }
    QMetaObject::invokeMethod(this, [this, target] {
        QJsonObject latest;
        {
            const QMutexLocker lock(&m_commands);
            latest = m_pendingVolumes.take(target);
        }
        apply(CompanionMixer::Command::Volume, latest);
    });
}

void HubServer::apply(CompanionMixer::Command command, const QJsonObject& fields)
{
    if (m_mixer && m_mixer->exists())
        m_mixer->apply(command, fields);
}

HubServer::Response HubServer::shareResponse(const QString& path, const Published& published)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces[0] != QLatin1String("share"))
        return {textResponse(404, "Not found")};
    std::optional<QString> location;
    if (const auto found = published.shareFiles.constFind(pieces[1]); found != published.shareFiles.constEnd())
        location = *found;
    if (!location) {
        qCWarning(lcHub) << "refused a Wi-Fi share download: the link is unknown or revoked";
        return {textResponse(404, "Expired")};
    }
    auto file = std::make_shared<QFile>(*location);
    if (!file->open(QIODevice::ReadOnly) || file->isSequential()) {
        qCWarning(lcHub) << "refused a Wi-Fi share download: its file cannot be read";
        return {textResponse(404, "Expired")};
    }
    const QString name = pieces.size() >= 3 ? pieces[2] : QFileInfo(*location).fileName();
    // The file follows its header from disk, a chunk at a time.
    return {httpHead(200, "application/octet-stream", file->size(),
                     {"Content-Disposition: attachment; filename=\"" + dispositionFileName(name) + '"'}),
            std::move(file)};
}

QByteArray HubServer::http(int status, const QByteArray& contentType, const QByteArray& body,
                           const QList<QByteArray>& extraHeaderLines)
{
    return httpHead(status, contentType, body.size(), extraHeaderLines) + body;
}

QByteArray HubServer::httpHead(int status, const QByteArray& contentType, qint64 contentLength,
                               const QList<QByteArray>& extraHeaderLines)
{
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
    QByteArray out;
    out.reserve(160);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    out += "Connection: close\r\nAccess-Control-Allow-Origin: *\r\n";
    for (const QByteArray& line : extraHeaderLines)
        out += line + "\r\n";
    out += "\r\n";
    return out;
}

HubServer::RequestHead HubServer::requestHead(QByteArrayView header)
{
    if (auto head = asciiRequestHead(header))
        return *std::move(head);
    const QString text = utf8OrEmpty(header);
    const QStringList pieces = headerLines(text).value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    RequestHead head;
    head.method = pieces.value(0, QStringLiteral("GET"));
    head.path = pieces.size() >= 2 ? pieces[1] : QStringLiteral("/");
    if (const auto value = headerValue(text, QLatin1String(pairingKeyHeader)))
        head.key = value->toUtf8();
    // A negative length counts as no body.
    head.bodyLength = std::max<qint64>(0, contentLength(text));
    return head;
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
