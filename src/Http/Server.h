#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ConnectionAcceptor;
class SocketLoop;

namespace Http {

class Connection;
class Handler;

// What one client, or a crowd of them, may hold of a server.
struct Limits {
    // Open connections; the oldest incomplete one is answered 503 (with
    // Retry-After) and closed to admit a new one, and a new one beyond
    // them all is answered so at once.
    int maxConnections = 512;
    // From a connection's start until its request is complete, however
    // slowly its bytes trickle in.
    std::chrono::milliseconds requestTimeout{30000};
    // Bytes held by all incomplete requests together; a request that
    // would go beyond is answered as too large.
    qint64 maxPendingBytes = 16 * 1024 * 1024;
    // How long an answered connection waits for its peer to close, dropping
    // what it still sends.
    std::chrono::milliseconds lingerTimeout{5000};
};

// A small HTTP/1.1 server: one request per connection, answered and closed.
// Connections are accepted, read and answered on a few reader threads of its
// own (SocketLoops), each on the thread that took it; what a request gets is
// the handler's to say, on that thread.
class Server {
public:
    using LogCategory = const QLoggingCategory& (*)();

    struct Options {
        int readers = 3;
        QString threadName; // of the reader threads
        LogCategory log = nullptr; // where refusals and dropped connections are told
    };

    // Reads and file chunks.
    static constexpr qsizetype chunkBytes = 64 * 1024;
    // What a connection beyond the cap is told before it is closed.
    static QByteArray busyAnswer();
    static constexpr int retryAfterSeconds = 1;
    // How long accepting rests when the process is out of descriptors.
    static constexpr std::chrono::milliseconds resourceRetry{100};

    // `handler` must outlive the server.
    Server(Handler& handler, Limits limits, Options options);
    // Ends the reader threads, closing the connections still open.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Accepts the connections waiting on `listener` (a listening socket the
    // caller owns) on the reader threads. `failed` is called, on a reader
    // thread, if the listening socket itself fails.
    void serve(qintptr listener, std::function<void(const QString&)> failed);
    // Starts the reader threads unless they run already (serve does too).
    // Returns why they cannot take connections at all (the system's text:
    // it had no descriptors for them, say); empty when they can.
    QString startReaders();
    // Returns once no reader thread takes connections any more, so the
    // listening socket may be closed.
    void stopServing();

    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeoutMs = int(timeout.count()); }
    std::chrono::milliseconds requestTimeout() const { return std::chrono::milliseconds(m_requestTimeoutMs.load()); }
    const Limits& limits() const { return m_limits; }
    // The most bytes one connection has had waiting to be sent so far.
    qint64 peakQueuedBytes() const { return m_peakQueued.load(); }

private:
    friend class Connection;
    struct Reader;
    // One admitted connection; guarded by its reader's lock.
    struct Slot {
        Reader* reader = nullptr;
        quint64 age = 0; // admission order
        Connection* connection = nullptr; // once created on its reader thread
        bool evicted = false;
    };

    // One reader thread: its loop, what it accepts with and the connections
    // it took whose requests are incomplete.
    struct Reader {
        int index = 0;
        std::unique_ptr<SocketLoop> loop;
        ConnectionAcceptor* acceptor = nullptr; // touched only on its thread
        // Guards `incomplete` and the slots of its connections. Only the
        // reader takes it, but for a connection taken by another reader
        // that needs room.
        QMutex lock;
        std::deque<std::shared_ptr<Slot>> incomplete; // oldest first
    };

    // On `reader`: takes the connections waiting, a few per turn so the
    // thread's timers and other connections get their turn too.
    void acceptWaiting(Reader& reader, const std::function<void(const QString&)>& failed);

    // Connection bookkeeping. Admission order is the age that decides
    // which incomplete connection makes room for a new one; admit is
    // called with m_accepting held, the others on the slot's reader.
    std::shared_ptr<Slot> admit(Reader& reader);
    // False when the slot was evicted before its connection was created.
    bool enlist(Slot& slot, Connection* connection);
    void complete(const Slot& slot);
    void release(Slot& slot);
    bool reserve(qint64 bytes);
    void unreserve(qint64 bytes) { m_pendingBytes -= bytes; }
    void noteQueued(qint64 bytes);

    Handler& m_handler;
    const Limits m_limits;
    const Options m_options;
    // Held by the reader that takes connections off the listener, so they
    // are admitted in the order they left its queue.
    QMutex m_accepting;
    quint64 m_admitted = 0; // guarded by m_accepting
    std::atomic<int> m_open{0};
    std::atomic<qint64> m_pendingBytes{0};
    std::atomic<qint64> m_peakQueued{0};
    std::atomic<int> m_requestTimeoutMs;
    // Declared last, so the reader threads end (deleting their connections
    // and acceptors) before anything they use goes.
    std::vector<std::unique_ptr<Reader>> m_readers;
};

} // namespace Http
