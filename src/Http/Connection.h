#pragma once

#include "Http/Handler.h"
#include "Http/Server.h"
#include "platform/StreamSocket.h"

#include <QByteArray>

#include <memory>

class QFile;

namespace Http {

// One accepted connection, read until its request is complete, answered
// once, then closed. Lives on the socket loop of the reader that took it.
//
// Its request must be complete within the server's request timeout, counted
// from the connection's start; an answer whose bytes the client stops taking
// is dropped after as long. Reading stops once the request is complete, so a
// client that shuts down its sending side after the request still gets the
// answer, and nothing more is held for it. A file answer is read from its
// file chunk by chunk as the previous one leaves.
//
// Once answered, a connection whose client had sent exactly its request,
// and nothing was waiting behind it, is closed at once. Any other ends its
// sending side and waits briefly for the client to close, discarding what
// it still sends: closing a socket with unread bytes makes the system reset
// the connection, which can cut off the answer on its way.
class Connection final : public StreamSocket {
public:
    Connection(Server* server, std::shared_ptr<Server::Slot> slot, qintptr descriptor);
    ~Connection() override;

    // Closes the connection, if its request is still incomplete, to admit
    // a newer one.
    void evict();

private:
    enum class State { Reading, Sending, Lingering };

    void readyRead() override { receive(); }
    void bytesWritten(qint64) override { pump(); }
    void broken() override { discard(); }
    void deadlineReached() override;

    void receive();
    bool parse(); // true once the request has its answer
    bool refuse(const QString& reason);
    void drop(const QString& reason);
    bool answer(Answer answer);
    void pump();
    void linger();
    std::chrono::milliseconds requestTimeout() const { return m_server->requestTimeout(); }

    Server* m_server;
    std::shared_ptr<Server::Slot> m_slot;
    State m_state = State::Reading;
    QByteArray m_buffer;
    qint64 m_held = 0; // bytes of m_buffer counted against the server's limit
    qsizetype m_bodyStart = -1; // -1 until the head is in
    qint64 m_bodyLength = 0;
    bool m_drained = false; // the last read left nothing behind
    bool m_onlyRequest = false; // the client sent its request and nothing more
    std::function<Answer(const QByteArray&)> m_afterBody;
    std::shared_ptr<QFile> m_file;
    qint64 m_fileLeft = 0;
};

} // namespace Http
