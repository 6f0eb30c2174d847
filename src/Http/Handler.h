#pragma once

#include "Http/Answer.h"
#include "Http/RequestHead.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Http {

class Connection;
class Reply;
struct Pending;

// Answers one request later, from any thread: a request held until
// something happens elsewhere. Copies share the one answer.
class Responder {
public:
    Responder() = default; // answers nothing

    // Sends `answer` unless the request was answered already or its
    // connection has gone (dropped for its timeout, say); false then.
    bool answer(Answer answer) const;

private:
    friend class Request;
    explicit Responder(std::shared_ptr<Pending> pending)
        : m_pending(std::move(pending))
    {}
    std::shared_ptr<Pending> m_pending;
};

// Takes a request's body as it arrives, on the connection's thread, so a
// large one need never be held whole. A sink destroyed before finished()
// was called is abandoned: the client went, stopped sending for the
// server's request timeout, or was refused.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The next bytes of the body, in order. An answer ends the request at
    // once: it is sent while the rest of the declared body is read and
    // dropped.
    virtual std::optional<Answer> received(QByteArrayView bytes) = 0;
    // The whole declared body has come.
    virtual Reply finished() = 0;
};

// What a handler makes of a request once its head is in.
class Reply {
public:
    // Answered at once; a body that follows is not read.
    static Reply answer(Answer answer);
    // Answered at once, while the declared body is read and dropped before
    // the connection closes: a client still sending then reads the answer,
    // not a reset.
    static Reply refuse(Answer answer);
    // The body is read whole, then `answer` says what follows, on the same
    // thread. A body declared longer than `maxBytes` is refused as too large
    // before any of it is read.
    static Reply afterBody(qint64 maxBytes, std::function<Reply(const QByteArray& body)> answer);
    // The body goes to `sink` as it arrives; none of it counts against the
    // bytes incomplete requests may hold, and the request timeout counts
    // from the last bytes received. A body declared longer than `maxBytes`
    // is refused as too large, and drained.
    static Reply streamBody(qint64 maxBytes, std::unique_ptr<BodySink> sink);
    // The request waits for its answer through a Responder (see
    // Request::responder), for at most the server's request timeout.
    static Reply later();

private:
    friend class Connection;
    enum class Kind { Answer, Refuse, AfterBody, Stream, Later };
    Reply() = default;

    Kind m_kind = Kind::Later;
    std::optional<Http::Answer> m_answer;
    qint64 m_maxBodyBytes = 0;
    std::function<Reply(const QByteArray&)> m_afterBody;
    std::unique_ptr<BodySink> m_sink;
};

// A request whose head is in, as its handler sees it.
class Request {
public:
    Request(const RequestHead& head, int reader, Connection& connection)
        : head(head)
        , reader(reader)
        , m_connection(connection)
    {}

    const RequestHead& head;
    // The reader thread that took the connection (0 to the server's readers
    // - 1): a handler may keep a view of its state per reader.
    const int reader;

    // The client's address as numeric text.
    QString peerAddress() const;
    // What answers this request later, from any thread, when the handler
    // replies later() (here or once the body is in).
    Responder responder() const;

private:
    Connection& m_connection;
};

// What a Server asks of the program it serves. Called on the reader thread
// that took the connection, never on the thread that made the server.
class Handler {
public:
    virtual ~Handler() = default;
    virtual Reply received(const Request& request) = 0;
    // The answer to a request refused for its size: its head, its body or
    // the bytes all incomplete requests hold together.
    virtual Answer tooLarge() = 0;
};

} // namespace Http
