/*
 * Moves bytes between a non-blocking TCP socket and a subclass. Outgoing bytes wait in m_outgoing,
 * with m_sent marking how many have gone; write and finishSending push them out at once, and
 * socketReady goes on when the loop reports room. A failure sets m_broken, after which neither
 * direction moves.
 */
#include "platform/StreamSocket.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

StreamSocket::StreamSocket(SocketLoop& loop, qintptr descriptor)
    : Watcher(loop, int(descriptor))
{}

StreamSocket::~StreamSocket()
{
    // Runs while the descriptor is still open: once closed, its number can be given to another
    // socket.
    socketClosing();
    ::close(descriptor());
}

void StreamSocket::closeDescriptor(qintptr descriptor)
{
    ::close(int(descriptor));
}

void StreamSocket::answerAndClose(qintptr descriptor, const QByteArray& bytes)
{
    const int fd = int(descriptor);
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    char drain[4096];
    // At most 16 reads of 4096 bytes (64 KiB), so a peer that keeps sending cannot hold the caller
    // here.
    for (int i = 0; i < 16 && ::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

QString StreamSocket::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QStringLiteral("?");
    return QHostAddress(reinterpret_cast<sockaddr*>(&address)).toString();
}

void StreamSocket::setReading(bool wanted)
{
    m_reading = wanted;
    updateWatch();
}

qsizetype StreamSocket::read(char* into, qsizetype maxBytes)
{
    // A recv of zero bytes also returns 0, which below would pass for the end of the peer's data.
    if (m_peerFinished || m_broken || maxBytes <= 0)
        return 0;
    for (;;) {
        const ssize_t got = ::recv(descriptor(), into, size_t(maxBytes), 0);
        if (got > 0)
            return got;
        if (got == 0) {
            m_peerFinished = true;
            updateWatch();
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail();
        }
        return 0;
    }
}

void StreamSocket::write(const QByteArray& bytes)
{
    if (m_broken)
        return;
    if (m_sent == m_outgoing.size()) {
        m_outgoing = bytes;
        m_sent = 0;
    } else {
        // Drops what has gone before appending: with 4 of 10 bytes sent, 6 stay and the new ones
        // follow them.
        m_outgoing.remove(0, m_sent);
        m_sent = 0;
        m_outgoing += bytes;
    }
    sendQueued();
}

void StreamSocket::finishSending()
{
    m_finishSending = true;
    sendQueued();
}

void StreamSocket::socketReady(bool readable, bool writable)
{
    if (writable) {
        if (const qint64 sent = sendQueued())
            bytesWritten(sent);
    }
    // Checked after bytesWritten, which may have stopped the reading or discarded this socket.
    if (readable && m_reading && !isDiscarded())
        readyRead();
}

qint64 StreamSocket::sendQueued()
{
    qint64 sent = 0;
    while (!m_broken && m_sent < m_outgoing.size()) {
        const ssize_t done
            = ::send(descriptor(), m_outgoing.constData() + m_sent, size_t(m_outgoing.size() - m_sent), MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                fail();
            break;
        }
        m_sent += done;
        sent += done;
    }
    if (m_broken)
        return sent;
    if (m_sent == m_outgoing.size()) {
        // Shared bytes (a ready answer) are let go of at once.
        m_outgoing = QByteArray();
        m_sent = 0;
        // Also reached from finishSending with nothing queued, so the end is sent at once then.
        if (m_finishSending)
            ::shutdown(descriptor(), SHUT_WR);
    }
    updateWatch();
    return sent;
}

void StreamSocket::fail()
{
    // Set before broken() runs, so a read or write from that callback returns without touching the
    // socket.
    m_broken = true;
    updateWatch();
    broken();
}
