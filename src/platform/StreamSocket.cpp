#include "platform/StreamSocket.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

StreamSocket::StreamSocket(qintptr descriptor, QObject* parent)
    : QObject(parent)
    , m_descriptor(int(descriptor))
    , m_readable(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read))
    , m_writable(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write))
{
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    connect(m_readable.get(), &QSocketNotifier::activated, this, [this] {
        // Until the reader reads, this would fire again at once.
        m_readable->setEnabled(false);
        Q_EMIT readyRead();
    });
    connect(m_writable.get(), &QSocketNotifier::activated, this, [this] {
        if (const qint64 sent = sendQueued())
            Q_EMIT bytesWritten(sent);
    });
}

StreamSocket::~StreamSocket()
{
    m_readable.reset();
    m_writable.reset();
    ::close(m_descriptor);
}

void StreamSocket::closeDescriptor(qintptr descriptor)
{
    ::close(int(descriptor));
}

QString StreamSocket::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QStringLiteral("?");
    return QHostAddress(reinterpret_cast<sockaddr*>(&address)).toString();
}

void StreamSocket::setReading(bool wanted)
{
    m_readable->setEnabled(wanted && !m_peerFinished && !m_broken);
}

QByteArray StreamSocket::read(qsizetype maxBytes)
{
    if (m_peerFinished || m_broken || maxBytes <= 0)
        return {};
    QByteArray bytes(maxBytes, Qt::Uninitialized);
    const ssize_t got = ::recv(m_descriptor, bytes.data(), size_t(maxBytes), 0);
    if (got > 0) {
        bytes.truncate(got);
        m_readable->setEnabled(true);
        return bytes;
    }
    if (got == 0)
        m_peerFinished = true;
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        m_readable->setEnabled(true);
    else
        fail();
    return {};
}

void StreamSocket::write(const QByteArray& bytes)
{
    if (m_broken)
        return;
    if (m_sent == m_outgoing.size()) {
        m_outgoing = bytes;
        m_sent = 0;
    } else {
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

qint64 StreamSocket::sendQueued()
{
    qint64 sent = 0;
    while (!m_broken && m_sent < m_outgoing.size()) {
        const ssize_t done
            = ::send(m_descriptor, m_outgoing.constData() + m_sent, size_t(m_outgoing.size() - m_sent), MSG_NOSIGNAL);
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
    const bool empty = m_sent == m_outgoing.size();
    if (empty) {
        m_outgoing.clear();
        m_sent = 0;
        if (m_finishSending)
            ::shutdown(m_descriptor, SHUT_WR);
    }
    m_writable->setEnabled(!empty);
    return sent;
}

void StreamSocket::fail()
{
    m_broken = true;
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    Q_EMIT broken();
}
