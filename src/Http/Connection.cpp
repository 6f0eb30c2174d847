#include "Http/Connection.h"

#include <QFile>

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
    m_server->unreserve(m_held);
    m_server->release(*m_slot);
}

// Told why, so a client can come back: a bare close looks like a crash.
void Connection::evict()
{
    if (m_state != State::Reading)
        return;
    qCWarning(m_server->m_options.log).noquote()
        << "answered 503 to" << peerAddress() << "and closed it to admit a newer one ("
        << m_server->m_limits.maxConnections << "connections open)";
    answer({Server::busyAnswer()});
}

void Connection::deadlineReached()
{
    if (m_state == State::Reading)
        drop(QStringLiteral("request not complete within %1 ms").arg(requestTimeout().count()));
    else if (m_state == State::Sending)
        drop(QStringLiteral("nothing of the answer taken for %1 ms").arg(requestTimeout().count()));
    else
        discard(); // answered, and the client does not close
}

void Connection::receive()
{
    if (m_state == State::Lingering)
        return linger();
    if (m_state != State::Reading || isDiscarded())
        return;
    char* const buffer = readBuffer();
    for (qsizetype got; (got = read(buffer, Server::chunkBytes)) > 0;) {
        if (!m_server->reserve(got)) {
            refuse(QStringLiteral("requests in progress hold too much"));
            return;
        }
        m_held += got;
        m_buffer.append(buffer, got);
        // A read that did not fill the buffer took all that was there.
        m_drained = got < Server::chunkBytes;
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
        Reply reply = m_server->m_handler.received(head, m_slot->reader->index);
        if (reply.m_answer) {
            // Answered as soon as its head is in, a keyless one above all.
            m_onlyRequest = m_drained && m_bodyLength == 0 && m_buffer.size() == m_bodyStart;
            return answer(*std::move(reply.m_answer));
        }
        if (m_bodyLength > reply.m_maxBodyBytes)
            return refuse(QStringLiteral("body over %1 bytes").arg(reply.m_maxBodyBytes));
        m_afterBody = std::move(reply.m_afterBody);
    }
    if (m_buffer.size() - m_bodyStart < m_bodyLength)
        return false;
    m_onlyRequest = m_drained && m_buffer.size() == m_bodyStart + m_bodyLength;
    return answer(m_afterBody(m_buffer.sliced(m_bodyStart, m_bodyLength)));
}

bool Connection::refuse(const QString& reason)
{
    qCWarning(m_server->m_options.log).noquote() << "answered 413 to" << peerAddress() << "and closed:" << reason;
    return answer(m_server->m_handler.tooLarge());
}

void Connection::drop(const QString& reason)
{
    qCWarning(m_server->m_options.log).noquote()
        << "dropped the connection from" << peerAddress() + QLatin1Char(':') << reason;
    m_state = State::Lingering;
    discard();
}

bool Connection::answer(Answer answer)
{
    m_state = State::Sending;
    stopDeadline();
    m_server->complete(*m_slot);
    m_server->unreserve(std::exchange(m_held, 0));
    m_buffer = QByteArray();
    m_afterBody = nullptr;
    setReading(false);
    m_file = std::move(answer.file);
    m_fileLeft = m_file ? m_file->size() - m_file->pos() : 0;
    write(answer.bytes);
    pump();
    return true;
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
    m_state = State::Lingering;
    if (m_onlyRequest)
        return discard(); // closed once this turn is over
    finishSending();
    startDeadline(Server::lingerTimeout);
    // What the client still sends is read (and dropped) as it comes.
    setReading(true);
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

} // namespace Http
