#pragma once

#include "Http/Handler.h"
#include "Http/Server.h"
#include "platform/StreamSocket.h"

#include <QByteArray>
#include <QMutex>

#include <memory>

class QFile;

namespace Http {

// What a Responder and its connection share: the connection, while it waits
// for an answer, on its loop.
struct Pending {
    QMutex lock;
    Connection* connection = nullptr; // guarded by `lock`; none once gone
    SocketLoop* loop = nullptr;
    bool answered = false; // guarded by `lock`
};

// One accepted connection, read until its request is complete, answered
// once, then closed. Lives on the socket loop of the reader that took it.
//
// Its request must be complete within the server's request timeout, counted
// from the connection's start (for a streamed body, from the last bytes
// received); an answer whose bytes the client stops taking is dropped after
// as long, and so is a request whose answer is not given in that time.
// Reading stops once the request is complete, so a client that shuts down
// its sending side after the request still gets the answer, and nothing
// more is held for it. A file answer is read from its file chunk by chunk
// as the previous one leaves.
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
    friend class Request;
    friend class Responder;
    enum class State {
        Reading, // the head, or the body
        Waiting, // for a Responder's answer
        Sending,
        Draining, // answered; the rest of the body is read and dropped
        Lingering,
    };

    void readyRead() override { receive(); }
    void bytesWritten(qint64) override { pump(); }
    void broken() override { discard(); }
    void deadlineReached() override;

    void receive();
    bool parse(); // true once the request has its answer (or waits for it)
    bool follow(Reply reply); // what the handler said
    bool deliver(QByteArrayView bytes); // to the body's sink
    bool refuse(const QString& reason, qint64 drain = 0);
    void drop(const QString& reason);
    bool answer(Answer answer, qint64 drain = 0);
    void answerLater(Answer answer); // from a Responder
    void pump();
    void finished();
    void drain();
    void linger();
    std::shared_ptr<Pending> pending();
    std::chrono::milliseconds requestTimeout() const { return m_server->requestTimeout(); }

    Server* m_server;
    std::shared_ptr<Server::Slot> m_slot;
    State m_state = State::Reading;
    QByteArray m_buffer;
    qint64 m_held = 0; // bytes of m_buffer counted against the server's limit
    qsizetype m_bodyStart = -1; // -1 until the head is in
    qint64 m_bodyLength = 0;
    qint64 m_bodyLeft = 0; // of a streamed body, still to come
    qint64 m_drainLeft = 0; // of a refused body, still to be dropped
    bool m_bodyRead = false; // the whole body has come
    bool m_drained = false; // the last read left nothing behind
    bool m_onlyRequest = false; // the client sent its request and nothing more
    std::function<Reply(const QByteArray&)> m_afterBody;
    std::unique_ptr<BodySink> m_sink;
    std::shared_ptr<Pending> m_pending;
    std::shared_ptr<QFile> m_file;
    qint64 m_fileLeft = 0;
};

} // namespace Http
