/*
 * Serves HTTP over TCP, one request to a connection. Incoming bytes move a connection from head to
 * body, the handler then answers at once or later, and the answer is written out as the socket
 * drains, after which the connection closes. A body goes into the sink the handler offers, or else
 * into the request itself, up to a limit. The phase decides what a socket or timer event may do,
 * and one idle timer serves both reading and sending.
 */
#include "server/ServiceHttp.h"

#include "Http/Answer.h"
#include "server/ServerLogging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr qint64 chunkBytes = 256 * 1024;

// One connection: its head, then its body (whole or through a sink), then
// the answer, then close.
class ServiceConnection : public QObject {
public:
    // The connection is a child of its socket, and the socket deletes itself once disconnected, so
    // both go together, with any sink or file still held.
    ServiceConnection(QTcpSocket* socket, ServiceHandler& handler)
        : QObject(socket)
        , m_socket(socket)
        , m_handler(handler)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(ServiceListener::idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { timedOut(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { sendMore(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_idle.start();
    }

private:
    enum class Phase { Head, Body, Waiting, Answering };

    void read()
    {
        // Each arrival restarts the timer, so it limits silence, not the whole time a slow upload
        // takes.
        m_idle.start();
        // Loops because bytes left in the socket after the head may bring no further readyRead.
        while (m_socket->bytesAvailable() > 0 && (m_phase == Phase::Head || m_phase == Phase::Body)) {
            if (m_phase == Phase::Head)
                readHead();
            else
                readBody();
        }
        if (m_phase == Phase::Waiting || m_phase == Phase::Answering)
            m_socket->read(m_socket->bytesAvailable()); // anything past the body is not ours
    }

    void readHead()
    {
        // Reads at most the largest head plus the 4 bytes that end it, which bounds the buffer.
        // The start of the body may come along.
        m_buffer += m_socket->read(Http::RequestHead::maxBytes + 4 - m_buffer.size());
        const Http::RequestHead::End found = Http::RequestHead::find(m_buffer);
        if (found.extent == Http::RequestHead::Extent::TooLarge)
            return answerAndClose(ServiceAnswer::error(431, QStringLiteral("The request's header is too large.")));
        if (found.extent != Http::RequestHead::Extent::Complete)
            return;
        const qsizetype end = found.length;
        m_request.head = Http::RequestHead::read(QByteArrayView(m_buffer).first(end));
        m_request.method = m_request.head.method;
        const QUrl url(m_request.head.path);
        m_request.path = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        m_request.peer = m_socket->peerAddress();
        m_request.bodyLength = m_request.head.bodyLength;
        QByteArray rest = m_buffer.mid(end + 4); // after the empty line
        m_buffer.clear();
        if (!m_request.header(QStringLiteral("transfer-encoding")).isEmpty())
            return answerAndClose(ServiceAnswer::error(411, QStringLiteral("Send the body with a Content-Length.")));
        // Asked before any of the body is taken, so a large upload need not fit in memory; the
        // size limit below holds only without a sink.
        m_sink = m_handler.sinkFor(m_request);
        if (!m_sink && m_request.bodyLength > ServiceListener::maxBufferedBody)
            return answerAndClose(ServiceAnswer::error(413, QStringLiteral("The request is too large.")));
        m_phase = Phase::Body;
        m_remaining = m_request.bodyLength;
        // With a body of 10 bytes and 4 already here, 6 remain to be read; a request without a
        // body completes at once.
        take(rest);
        if (m_remaining == 0)
            complete();
    }

    void readBody()
    {
        const QByteArray bytes = m_socket->read(std::min<qint64>(m_remaining, chunkBytes));
        take(bytes);
        if (m_remaining == 0)
            complete();
    }

    void take(QByteArrayView bytes)
    {
        bytes = bytes.first(std::min<qint64>(bytes.size(), m_remaining));
        m_remaining -= bytes.size();
        if (m_sink)
            m_sink->feed(bytes);
        else
            m_request.body.append(bytes);
    }

    void complete()
    {
        // Set before the handler is called: it may reply at once, and setting the phase afterwards
        // would overwrite Answering.
        m_phase = Phase::Waiting;
        m_idle.stop();
        // The client may leave before the answer is ready, which deletes this object; a late reply
        // then does nothing.
        QPointer<ServiceConnection> self(this);
        auto reply = [self](ServiceAnswer answer) {
            if (self)
                self->answerAndClose(std::move(answer));
        };
        if (m_sink)
            m_sink->finish(reply);
        else
            m_handler.handle(m_request, reply);
    }

    void answerAndClose(ServiceAnswer answer)
    {
        // Only the first answer counts, since its head is already written.
        if (m_phase == Phase::Answering)
            return;
        m_phase = Phase::Answering;
        // A sink that replies from inside finish() is destroyed here while that call still runs,
        // so it must not touch its members after replying.
        m_sink.reset();
        m_idle.start();
        m_file = std::move(answer.file);
        m_fileLeft = m_file ? answer.fileLength : 0;
        if (m_file) {
            // A stream says when more has come, and when no more will.
            connect(m_file.get(), &QIODevice::readyRead, this, [this] { sendMore(); });
            connect(m_file.get(), &QIODevice::readChannelFinished, this, [this] {
                m_fileEnded = true;
                sendMore();
            });
        }
        // The length is promised before the file is read, so sendMore() must deliver exactly that
        // much or break the connection.
        const qint64 length = answer.body.size() + m_fileLeft;
        m_socket->write(Http::Answer::head(answer.status, answer.contentType, length,
                                           answer.headers + QList<QByteArray>{"Cache-Control: no-store"})
                        + answer.body);
        sendMore();
    }

    // Keeps a few chunks of a file queued, so a download holds little memory.
    void sendMore()
    {
        if (m_phase != Phase::Answering)
            return;
        m_idle.start();
        // Tops up while less than 512 KiB is queued, so the queue stays below 768 KiB;
        // bytesWritten calls this again as it drains.
        while (m_file && m_fileLeft > 0 && m_socket->bytesToWrite() < 2 * chunkBytes) {
            const QByteArray chunk = m_file->read(std::min(chunkBytes, m_fileLeft));
            if (chunk.isEmpty()) {
                // An empty read from a stream may only mean a pause, and readyRead resumes the
                // sending; from any other device it means the end.
                if (m_file->isSequential() && !m_fileEnded)
                    return; // more is on its way
                // It ended short: the client must not take it for the file.
                qCWarning(lcServer) << "a file ended before its length while it was sent";
                // Aborting leaves the client with fewer bytes than the head promised, which it can
                // notice.
                m_socket->abort();
                return;
            }
            m_fileLeft -= chunk.size();
            m_socket->write(chunk);
        }
        // The device stays until the connection goes: this may run inside
        // one of its signals.
        if (m_fileLeft == 0 && m_socket->bytesToWrite() == 0)
            m_socket->disconnectFromHost();
    }

    // Nothing happens while Waiting: stray bytes can restart the timer then, but the handler may
    // take its time.
    void timedOut()
    {
        if (m_phase == Phase::Head || m_phase == Phase::Body) {
            qCInfo(lcServer) << "closed a connection that sent nothing for" << ServiceListener::idleTimeoutMs << "ms";
            m_socket->abort();
        } else if (m_phase == Phase::Answering) {
            m_socket->abort();
        }
    }

    QTcpSocket* m_socket;
    ServiceHandler& m_handler;
    QTimer m_idle;
    Phase m_phase = Phase::Head;
    QByteArray m_buffer;
    ServiceRequest m_request;
    std::unique_ptr<BodySink> m_sink;
    qint64 m_remaining = 0;
    std::unique_ptr<QIODevice> m_file;
    qint64 m_fileLeft = 0;
    bool m_fileEnded = false;
};

} // namespace

QString ServiceRequest::header(const QString& lowerCaseName) const
{
    // A header that is absent and one that is empty both give an empty string.
    return QString::fromUtf8(head.value(lowerCaseName.toLatin1()).value_or(QByteArray()));
}

ServiceAnswer ServiceAnswer::json(int status, const QByteArray& body)
{
    ServiceAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

ServiceAnswer ServiceAnswer::error(int status, const QString& sentence)
{
    return json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), sentence}}).toJson(QJsonDocument::Compact));
}

ServiceListener::ServiceListener(ServiceHandler& handler, QObject* parent)
    : QObject(parent)
    , m_handler(handler)
    , m_server(this)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            new ServiceConnection(socket, m_handler);
    });
}

bool ServiceListener::listen(const QHostAddress& address, quint16 port)
{
    // Raises Qt's default limit of 30 connections waiting to be picked up.
    m_server.setMaxPendingConnections(1024);
    return m_server.listen(address, port);
}
