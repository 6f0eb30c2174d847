/*
 * Carries a handler's decision to its connection. A Reply is handed back on the connection's own
 * thread, while a Responder may be used from another: it marks the shared Pending as answered and
 * posts the answer to the connection's loop.
 */
#include "Http/Handler.h"

#include "Http/Connection.h"

#include <QMutexLocker>

namespace Http {

QString Request::peerAddress() const
{
    return m_connection.peerAddress();
}

Responder Request::responder() const
{
    return Responder(m_connection.pending());
}

bool Responder::answer(Answer answer) const
{
    if (!m_pending)
        return false;
    const QMutexLocker lock(&m_pending->lock);
    if (m_pending->answered || !m_pending->connection)
        return false;
    m_pending->answered = true;
    // Posted under the lock: a connection going takes it first, and its
    // loop outlives it.
    m_pending->loop->post([pending = m_pending, answer = std::move(answer)]() mutable {
        // Looked up again on the loop, since the connection may have gone after the post; its
        // destructor clears the pointer.
        Connection* connection = nullptr;
        {
            const QMutexLocker lock(&pending->lock);
            connection = pending->connection;
        }
        // Gone only on this thread, so still there if it was a moment ago.
        if (connection)
            connection->answerLater(std::move(answer));
    });
    // Posted, not yet sent: the connection ignores it unless it is still waiting then.
    return true;
}

Reply Reply::answer(Http::Answer answer)
{
    Reply reply;
    reply.m_kind = Kind::Answer;
    reply.m_answer = std::move(answer);
    return reply;
}

Reply Reply::refuse(Http::Answer answer)
{
    Reply reply;
    reply.m_kind = Kind::Refuse;
    reply.m_answer = std::move(answer);
    return reply;
}

Reply Reply::afterBody(qint64 maxBytes, std::function<Reply(const QByteArray&)> answer)
{
    Reply reply;
    reply.m_kind = Kind::AfterBody;
    // Inclusive: a declared length equal to it passes.
    reply.m_maxBodyBytes = maxBytes;
    reply.m_afterBody = std::move(answer);
    return reply;
}

Reply Reply::streamBody(qint64 maxBytes, std::unique_ptr<BodySink> sink)
{
    Reply reply;
    reply.m_kind = Kind::Stream;
    reply.m_maxBodyBytes = maxBytes;
    reply.m_sink = std::move(sink);
    return reply;
}

Reply Reply::later()
{
    // A default Reply is already of kind Later.
    return {};
}

} // namespace Http
