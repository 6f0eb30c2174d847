#pragma once

#include "platform/SocketLoop.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A connected TCP socket taken over from a listener, watched by a
// SocketLoop on its thread and closed when deleted. It reads only while
// reading is wanted, keeps its sending side open after the peer has
// finished sending (a client may half-close once its request is out), and
// can end its own sending side while it still reads. What happens to it
// reaches the subclass through the protected callbacks, on the loop's
// thread.
class StreamSocket : public SocketLoop::Watcher {
public:
    // Takes over `descriptor`, which must be non-blocking.
    StreamSocket(SocketLoop& loop, qintptr descriptor);
    ~StreamSocket() override;

    // Closes a descriptor that is not taken over.
    static void closeDescriptor(qintptr descriptor);
    // Sends `bytes` on a socket just accepted (its send buffer is empty, so
    // a short answer goes at once or not at all, never waiting), reads what
    // the peer sent already so the close does not reset the answer away,
    // and closes it.
    static void answerAndClose(qintptr descriptor, const QByteArray& bytes);

    // The peer's address as numeric text, for messages.
    QString peerAddress() const;

    // readyRead is called while reading is wanted and bytes, or the end of
    // the peer's data, are waiting.
    void setReading(bool wanted);
    // Up to `maxBytes` of what has arrived, into `into`; 0 when nothing is
    // waiting (or the peer finished, or the socket failed).
    qsizetype read(char* into, qsizetype maxBytes);
    // The peer has finished sending (every byte before that has been read).
    bool peerFinished() const { return m_peerFinished; }

    // Queues `bytes` and sends what the system takes now; bytesWritten
    // reports what leaves later, from the loop.
    void write(const QByteArray& bytes);
    qint64 bytesToWrite() const { return m_outgoing.size() - m_sent; }
    // Ends the sending side once every queued byte has gone.
    void finishSending();
    bool isBroken() const { return m_broken; }

protected:
    virtual void readyRead() = 0;
    virtual void bytesWritten(qint64 bytes) = 0;
    // The connection failed (reset by the peer, say); nothing more moves.
    virtual void broken() = 0;

private:
    void socketReady(bool readable, bool writable) final;
    qint64 sendQueued(); // bytes sent
    void fail();
    void updateWatch() { watch(m_reading && !m_peerFinished && !m_broken, !m_broken && bytesToWrite() > 0); }

    QByteArray m_outgoing;
    qsizetype m_sent = 0;
    bool m_reading = false;
    bool m_finishSending = false;
    bool m_peerFinished = false;
    bool m_broken = false;
};
