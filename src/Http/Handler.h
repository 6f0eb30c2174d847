#pragma once

#include "Http/Answer.h"
#include "Http/RequestHead.h"

#include <functional>
#include <optional>

namespace Http {

// What a handler makes of a request once its head is in.
class Reply {
public:
    // Answered at once; a body that follows is not read.
    static Reply answer(Answer answer)
    {
        Reply reply;
        reply.m_answer = std::move(answer);
        return reply;
    }
    // The body is read whole, then answered by `answer` on the same thread.
    // A body declared longer than `maxBytes` is refused as too large before
    // any of it is read.
    static Reply afterBody(qint64 maxBytes, std::function<Answer(const QByteArray& body)> answer)
    {
        Reply reply;
        reply.m_maxBodyBytes = maxBytes;
        reply.m_afterBody = std::move(answer);
        return reply;
    }

private:
    friend class Connection;
    Reply() = default;

    std::optional<Answer> m_answer;
    qint64 m_maxBodyBytes = 0;
    std::function<Answer(const QByteArray&)> m_afterBody;
};

// What a Server asks of the program it serves. Called on the reader thread
// that took the connection, never on the thread that made the server.
class Handler {
public:
    virtual ~Handler() = default;
    // The request whose head is `head` came in on reader `reader` (0 to the
    // server's readers - 1): a handler may keep a view of its state per reader.
    virtual Reply received(const RequestHead& head, int reader) = 0;
    // The answer to a request refused for its size: its head, its body or
    // the bytes all incomplete requests hold together.
    virtual Answer tooLarge() = 0;
};

} // namespace Http
