#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// A connected TCP socket taken over from a listener: non-blocking, driven by
// the event loop of the thread it was created on, and closed when deleted.
// Unlike QTcpSocket it reads only while reading is wanted, keeps its sending
// side open after the peer has finished sending (a client may half-close once
// its request is out), and can end its own sending side while it still reads.
class StreamSocket : public QObject {
    Q_OBJECT

public:
    // Takes over `descriptor`.
    explicit StreamSocket(qintptr descriptor, QObject* parent = nullptr);
    ~StreamSocket() override;

    // Closes a descriptor that is not taken over.
    static void closeDescriptor(qintptr descriptor);

    // The peer's address as numeric text, for messages.
    QString peerAddress() const;

    // readyRead is emitted while reading is wanted and bytes, or the end of
    // the peer's data, are waiting.
    void setReading(bool wanted);
    // Up to `maxBytes` of what has arrived; empty when nothing is waiting.
    QByteArray read(qsizetype maxBytes);
    // The peer has finished sending (every byte before that has been read).
    bool peerFinished() const { return m_peerFinished; }

    // Queues `bytes` and sends what the system takes now; bytesWritten
    // reports what leaves later, from the event loop.
    void write(const QByteArray& bytes);
    qint64 bytesToWrite() const { return m_outgoing.size() - m_sent; }
    // Ends the sending side once every queued byte has gone.
    void finishSending();
    bool isBroken() const { return m_broken; }

Q_SIGNALS:
    void readyRead();
    void bytesWritten(qint64 bytes);
    // The connection failed (reset by the peer, say); nothing more moves.
    void broken();

private:
    qint64 sendQueued(); // bytes sent
    void fail();

    int m_descriptor;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QByteArray m_outgoing;
    qsizetype m_sent = 0;
    bool m_finishSending = false;
    bool m_peerFinished = false;
    bool m_broken = false;
};
