#include "Http/Server.h"

#include "Foundation/Logging.h"
#include "Http/Answer.h"
#include "Http/Connection.h"
#include "platform/ConnectionAcceptor.h"
#include "platform/SocketLoop.h"
#include "platform/StreamSocket.h"

#include <QMutexLocker>

#include <algorithm>

namespace Http {

Server::Server(Handler& handler, Limits limits, Options options)
    : m_handler(handler)
    , m_limits(limits)
    , m_options([&] {
        if (!options.log)
            options.log = lcHttp;
        return options;
    }())
    , m_requestTimeoutMs(int(limits.requestTimeout.count()))
{}

Server::~Server()
{
    // Ending the reader threads deletes their connections and acceptors,
    // while the readers' bookkeeping is still there.
    for (const auto& reader : m_readers)
        reader->loop.reset();
}

// The reader threads start when the server first serves, not with the
// program: a program that has yet to listen spends no time on them. The
// list does not change after that, so the readers read it unlocked.
QString Server::startReaders()
{
    if (m_readers.empty()) {
        for (int i = 0; i < m_options.readers; ++i) {
            auto reader = std::make_unique<Reader>();
            reader->index = i;
            reader->loop = std::make_unique<SocketLoop>(m_options.threadName);
            m_readers.push_back(std::move(reader));
        }
    }
    for (const auto& reader : m_readers) {
        if (const QString error = reader->loop->error(); !error.isEmpty()) {
            // None serves, and the next listener tries again.
            m_readers.clear();
            return error;
        }
    }
    return {};
}

void Server::serve(qintptr listener, std::function<void(const QString&)> failed)
{
    startReaders();
    for (const auto& owned : m_readers) {
        Reader* reader = owned.get();
        reader->loop->run([this, reader, listener, failed] {
            delete reader->acceptor;
            reader->acceptor = new ConnectionAcceptor(*reader->loop, listener,
                                                      [this, reader, failed] { acceptWaiting(*reader, failed); });
        });
    }
}

void Server::stopServing()
{
    for (const auto& owned : m_readers) {
        Reader* reader = owned.get();
        reader->loop->run([reader] { delete std::exchange(reader->acceptor, nullptr); });
    }
}

void Server::acceptWaiting(Reader& reader, const std::function<void(const QString&)>& failed)
{
    constexpr int batch = 16;
    ConnectionAcceptor& acceptor = *reader.acceptor;
    for (int i = 0; i < batch; ++i) {
        ConnectionAcceptor::Result taken;
        std::shared_ptr<Slot> slot;
        {
            // Admitted in the order they leave the listener's queue,
            // whichever thread takes them; answered outside the lock.
            const QMutexLocker accepting(&m_accepting);
            taken = acceptor.accept();
            if (taken.status == ConnectionAcceptor::Status::Accepted)
                slot = admit(reader);
        }
        switch (taken.status) {
        case ConnectionAcceptor::Status::Accepted:
            if (!slot) {
                qCWarning(m_options.log) << "answered 503 to a connection:" << m_limits.maxConnections
                                         << "connections open, all answered";
                StreamSocket::answerAndClose(taken.descriptor, busyAnswer());
                continue;
            }
            new Connection(this, std::move(slot), taken.descriptor);
            continue;
        case ConnectionAcceptor::Status::NoneWaiting:
            return;
        case ConnectionAcceptor::Status::OutOfResources:
            // Connections wait in the listener's queue until descriptors are free again.
            return acceptor.pause(resourceRetry);
        case ConnectionAcceptor::Status::Broken:
            acceptor.stop();
            return failed(taken.error);
        }
    }
}

QByteArray Server::busyAnswer()
{
    static const QByteArray bytes
        = Answer::whole(503, "text/plain", "Too many connections; try again shortly\n",
                        {"Retry-After: " + QByteArray::number(retryAfterSeconds)})
              .bytes;
    return bytes;
}

std::shared_ptr<Server::Slot> Server::admit(Reader& reader)
{
    if (m_open.load() >= m_limits.maxConnections) {
        // The oldest incomplete connection of any reader makes room.
        Reader* oldestReader = nullptr;
        quint64 oldestAge = 0;
        for (const auto& candidate : m_readers) {
            const QMutexLocker lock(&candidate->lock);
            if (!candidate->incomplete.empty() && (!oldestReader || candidate->incomplete.front()->age < oldestAge)) {
                oldestReader = candidate.get();
                oldestAge = candidate->incomplete.front()->age;
            }
        }
        if (!oldestReader)
            return nullptr;
        std::shared_ptr<Slot> oldest;
        {
            const QMutexLocker lock(&oldestReader->lock);
            // Its reader may have completed it meanwhile; then the front now
            // is its next oldest, no older than any other reader's.
            if (oldestReader->incomplete.empty())
                return nullptr;
            oldest = oldestReader->incomplete.front();
            oldestReader->incomplete.pop_front();
            oldest->evicted = true;
            --m_open;
        }
        // Told on its own thread, where it is deleted: a connection still
        // enlisted there is alive, since its destructor takes the lock first.
        oldestReader->loop->post([oldest] {
            Connection* connection = nullptr;
            {
                const QMutexLocker lock(&oldest->reader->lock);
                connection = oldest->connection;
            }
            if (connection)
                connection->evict();
        });
    }
    ++m_open;
    auto slot = std::make_shared<Slot>(Slot{&reader, ++m_admitted});
    const QMutexLocker lock(&reader.lock);
    reader.incomplete.push_back(slot);
    return slot;
}

bool Server::enlist(Slot& slot, Connection* connection)
{
    const QMutexLocker lock(&slot.reader->lock);
    slot.connection = connection;
    return !slot.evicted;
}

void Server::complete(const Slot& slot)
{
    const QMutexLocker lock(&slot.reader->lock);
    std::erase_if(slot.reader->incomplete, [&](const std::shared_ptr<Slot>& entry) { return entry.get() == &slot; });
}

void Server::release(Slot& slot)
{
    const QMutexLocker lock(&slot.reader->lock);
    std::erase_if(slot.reader->incomplete, [&](const std::shared_ptr<Slot>& entry) { return entry.get() == &slot; });
    slot.connection = nullptr;
    if (!slot.evicted)
        --m_open;
}

bool Server::reserve(qint64 bytes)
{
    if (m_pendingBytes.fetch_add(bytes) + bytes <= m_limits.maxPendingBytes)
        return true;
    m_pendingBytes -= bytes;
    return false;
}

void Server::noteQueued(qint64 bytes)
{
    qint64 peak = m_peakQueued.load();
    while (bytes > peak && !m_peakQueued.compare_exchange_weak(peak, bytes)) {
    }
}

} // namespace Http
