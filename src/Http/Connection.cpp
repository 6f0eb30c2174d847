#include "Http/Connection.h"

#include <QFile>
#include <QMutexLocker>

namespace Http {
namespace {

// Reads go through one buffer per thread; a connection keeps only the bytes
// of its request.
char* readBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[Server::chunkBytes]);
    return buffer.get();
}

} // namespace

Connection::Connection(Server* server, std::shared_ptr<Server::Slot> slot, qintptr descriptor)
    : StreamSocket(*slot->reader->loop, descriptor)
    , m_server(server)
    , m_slot(std::move(slot))
{
    startDeadline(requestTimeout());
    setReading(true);
    if (!m_server->enlist(*m_slot, this)) {
        evict();
        return;
    }
    // A client sends its request as soon as it has connected, so it is
    // often here already: answered now, not a turn of the loop later.
    receive();
}

Connection::~Connection()
{
    if (m_pending) {
        const QMutexLocker lock(&m_pending->lock);
        m_pending->connection = nullptr;
    }
    m_sink.reset(); // abandoned, unless it had finished
    m_server->unreserve(m_held);
    m_server->release(*m_slot);
}

// Told why, so a client can come back: a bare close looks like a crash.
void Connection::evict()
{
    if (m_state == State::Reading) {
        qCWarning(m_server->m_options.log).noquote()
            << "answered 503 to" << peerAddress() << "and closed it to admit a newer one ("
            << m_server->m_limits.maxConnections << "connections open)";
        answer({Server::busyAnswer()});
        return;
    }
    // Answered already, its body still being read past.
    if (m_drainLeft > 0)
        drop(QStringLiteral("closed to admit a newer one (%1 connections open)").arg(m_server->m_limits.maxConnections));
}

void Connection::deadlineReached()
{
    const qint64 ms = requestTimeout().count();
    switch (m_state) {
    case State::Reading:
        return drop(m_sink ? QStringLiteral("no more of the body within %1 ms").arg(ms)
                           : QStringLiteral("request not complete within %1 ms").arg(ms));
    case State::Waiting:
        return drop(QStringLiteral("request not answered within %1 ms").arg(ms));
    case State::Sending:
        return drop(QStringLiteral("nothing of the answer taken for %1 ms").arg(ms));
    case State::Draining:
        return drop(QStringLiteral("no more of a refused body within %1 ms").arg(ms));
    case State::Lingering:
        return discard(); // answered, and the client does not close
    }
}

void Connection::receive()
{
    if (m_state == State::Lingering)
        return linger();
    if (m_drainLeft > 0)
        return drain();
    if (m_state != State::Reading || isDiscarded())
        return;
    char* const buffer = readBuffer();
    int streamed = 0;
    for (qsizetype got; (got = read(buffer, Server::chunkBytes)) > 0;) {
        // A read that did not fill the buffer took all that was there.
        m_drained = got < Server::chunkBytes;
        if (m_sink) {
            if (deliver(QByteArrayView(buffer, got)))
                return;
            // A few chunks per turn: a fast upload leaves the thread's other
            // connections and deadlines their turn.
            if (++streamed == 16)
                return;
            continue;
        }
        if (!m_server->reserve(got)) {
            refuse(QStringLiteral("requests in progress hold too much"));
            return;
        }
        m_held += got;
        m_buffer.append(buffer, got);
        if (parse())
            return;
    }
    if (peerFinished() || isBroken())
        discard(); // gone before the request was complete
}

bool Connection::parse()
{
    if (m_bodyStart < 0) {
        const RequestHead::End end = RequestHead::find(m_buffer);
        if (end.extent == RequestHead::Extent::Incomplete)
            return false;
        if (end.extent == RequestHead::Extent::TooLarge)
            return refuse(QStringLiteral("header over %1 bytes").arg(RequestHead::maxBytes));
        const RequestHead head = RequestHead::read(QByteArrayView(m_buffer).first(end.length));
        m_bodyStart = end.length + 4;
        m_bodyLength = head.bodyLength;
        Reply reply = m_server->m_handler.received(Request(head, m_slot->reader->index, *this));
        if (reply.m_kind != Reply::Kind::AfterBody) {
            // Answered as soon as its head is in, a keyless one above all.
            m_onlyRequest = m_drained && m_bodyLength == 0 && m_buffer.size() == m_bodyStart;
            return follow(std::move(reply));
        }
        if (m_bodyLength > reply.m_maxBodyBytes)
            return refuse(QStringLiteral("body over %1 bytes").arg(reply.m_maxBodyBytes));
        m_afterBody = std::move(reply.m_afterBody);
    }
    if (m_buffer.size() - m_bodyStart < m_bodyLength)
        return false;
    m_onlyRequest = m_drained && m_buffer.size() == m_bodyStart + m_bodyLength;
    m_bodyRead = true;
    const auto afterBody = std::exchange(m_afterBody, nullptr);
    return follow(afterBody(m_buffer.sliced(m_bodyStart, m_bodyLength)));
}

bool Connection::follow(Reply reply)
{
    const qint64 unread = m_bodyRead ? 0 : std::max<qint64>(0, m_bodyLength - (m_buffer.size() - m_bodyStart));
    switch (reply.m_kind) {
    case Reply::Kind::Answer:
        return answer(*std::move(reply.m_answer));
    case Reply::Kind::Refuse:
        return answer(*std::move(reply.m_answer), unread);
    case Reply::Kind::Stream:
        if (m_bodyRead)
            break;
        if (m_bodyLength > reply.m_maxBodyBytes)
            return refuse(QStringLiteral("body over %1 bytes").arg(reply.m_maxBodyBytes), unread);
        m_sink = std::move(reply.m_sink);
        m_bodyLeft = m_bodyLength;
        {
            const QByteArray early = m_buffer.sliced(std::min(m_bodyStart, m_buffer.size()));
            m_server->unreserve(std::exchange(m_held, 0));
            m_buffer = QByteArray();
            m_bodyStart = 0;
            // From here the timeout counts from the last bytes received.
            startDeadline(requestTimeout());
            return deliver(early);
        }
    case Reply::Kind::Later:
        m_state = State::Waiting;
        startDeadline(requestTimeout());
        m_server->complete(*m_slot);
        m_server->unreserve(std::exchange(m_held, 0));
        m_buffer = QByteArray();
        setReading(false);
        return true;
    case Reply::Kind::AfterBody:
        break; // handled with the head
    }
    qCWarning(m_server->m_options.log) << "a handler asked for a body already read";
    return answer(Answer::whole(500, "text/plain", "Internal error"));
}

bool Connection::deliver(QByteArrayView bytes)
{
    const qint64 take = std::min<qint64>(bytes.size(), m_bodyLeft);
    m_bodyLeft -= take;
    if (take > 0) {
        startDeadline(requestTimeout());
        if (std::optional<Answer> early = m_sink->received(bytes.first(take)))
            return answer(*std::move(early), m_bodyLeft);
    }
    if (m_bodyLeft > 0)
        return false;
    m_onlyRequest = m_drained && bytes.size() == take;
    m_bodyRead = true;
    const std::unique_ptr<BodySink> sink = std::move(m_sink);
    return follow(sink->finished());
}

bool Connection::refuse(const QString& reason, qint64 drain)
{
    qCWarning(m_server->m_options.log).noquote() << "answered 413 to" << peerAddress() << "and closed:" << reason;
    return answer(m_server->m_handler.tooLarge(), drain);
}

void Connection::drop(const QString& reason)
{
    qCWarning(m_server->m_options.log).noquote()
        << "dropped the connection from" << peerAddress() + QLatin1Char(':') << reason;
    m_state = State::Lingering;
    discard();
}

bool Connection::answer(Answer answer, qint64 drain)
{
    m_state = State::Sending;
    stopDeadline();
    // One still sending a refused body may yet make room for a newer one.
    if (drain == 0)
        m_server->complete(*m_slot);
    m_server->unreserve(std::exchange(m_held, 0));
    m_buffer = QByteArray();
    m_afterBody = nullptr;
    m_sink.reset();
    m_drainLeft = drain;
    setReading(drain > 0);
    m_file = std::move(answer.file);
    m_fileLeft = m_file ? m_file->size() - m_file->pos() : 0;
    write(answer.bytes);
    pump();
    return true;
}

void Connection::answerLater(Answer answer)
{
    if (m_state == State::Waiting && !isDiscarded())
        this->answer(std::move(answer));
}

// Tops up what waits to be sent from the answer's file, a chunk at a time,
// and ends the answer once everything has gone.
void Connection::pump()
{
    if (m_state != State::Sending || isDiscarded())
        return;
    while (m_fileLeft > 0 && bytesToWrite() < Server::chunkBytes) {
        const QByteArray chunk = m_file->read(std::min<qint64>(Server::chunkBytes, m_fileLeft));
        if (chunk.isEmpty()) {
            // The file shrank or failed under us: the promised length cannot be kept.
            qCWarning(m_server->m_options.log) << "stopped a download to" << peerAddress()
                                               << "- the file could not be read";
            return discard();
        }
        m_fileLeft -= chunk.size();
        write(chunk);
    }
    m_server->noteQueued(bytesToWrite());
    if (m_fileLeft > 0 || bytesToWrite() > 0) {
        // A client that stops reading would hold its connection forever.
        startDeadline(requestTimeout());
        return;
    }
    m_file.reset();
    if (m_drainLeft > 0) {
        m_state = State::Draining;
        startDeadline(requestTimeout());
        return;
    }
    finished();
}

void Connection::finished()
{
    m_state = State::Lingering;
    if (m_onlyRequest)
        return discard(); // closed once this turn is over
    finishSending();
    startDeadline(m_server->m_limits.lingerTimeout);
    // What the client still sends is read (and dropped) as it comes.
    setReading(true);
}

// Reads and drops the rest of a refused body, a few chunks per turn.
void Connection::drain()
{
    char* const buffer = readBuffer();
    bool progress = false;
    qsizetype got = 0;
    for (int i = 0; i < 16 && m_drainLeft > 0 && (got = read(buffer, Server::chunkBytes)) > 0; ++i) {
        const qint64 take = std::min<qint64>(got, m_drainLeft);
        m_drainLeft -= take;
        progress = true;
        if (m_drainLeft == 0)
            m_onlyRequest = got == take && got < Server::chunkBytes;
    }
    if (isBroken())
        return discard();
    if (m_drainLeft > 0 && peerFinished()) {
        // Nothing more comes, and nothing is left unread.
        m_drainLeft = 0;
        m_onlyRequest = true;
    }
    if (m_drainLeft > 0) {
        if (progress)
            startDeadline(requestTimeout());
        return;
    }
    m_server->complete(*m_slot);
    setReading(false);
    if (m_state == State::Draining)
        finished();
}

void Connection::linger()
{
    // A few chunks per turn, so the deadline still gets its turn against a fast sender.
    char* const buffer = readBuffer();
    for (int i = 0; i < 16 && read(buffer, Server::chunkBytes) > 0; ++i) {
    }
    if (peerFinished() || isBroken())
        discard();
}

std::shared_ptr<Pending> Connection::pending()
{
    if (!m_pending) {
        m_pending = std::make_shared<Pending>();
        m_pending->connection = this;
        m_pending->loop = &loop();
    }
    return m_pending;
}

} // namespace Http
