#pragma once

#include "Hub/CompanionMixer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ConnectionAcceptor;
class HubConnection;
class QFile;
class SocketLoop;

// What one client, or a crowd of them, may hold of the server.
struct HubLimits {
    // Open connections; the oldest incomplete one is closed to admit a
    // new one.
    int maxConnections = 512;
    // From a connection's start until its request is complete, however
    // slowly its bytes trickle in.
    std::chrono::milliseconds requestTimeout{30000};
    // Bytes held by all incomplete requests together; a request that
    // would go beyond is answered 413.
    qint64 maxPendingBytes = 16 * 1024 * 1024;
};

// The small HTTP/1.1 responder behind the local hub: one request per
// connection, answered and closed. Serves the phone page, the JSON control
// API over the mixer and Wi-Fi share downloads.
//
// The object lives on the main thread, where the mixer is set and driven;
// connections are accepted, read and answered on a few threads of its own,
// each on the thread that took it, from the mixer state and share files last
// published to it, so no answer ever waits on the main thread (or on the
// sound server behind it).
class HubServer : public QObject {
    Q_OBJECT

public:
    using Limits = HubLimits;

    // A response: its bytes, or for a download its header with the file to follow.
    struct Response {
        QByteArray bytes;
        std::shared_ptr<QFile> file = {}; // sent after `bytes`, to its end
    };

    // A request header larger than this, or a declared body larger than
    // maxBodyBytes, is answered 413 without being routed.
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;
    // Reads and download chunks.
    static constexpr qsizetype chunkBytes = 64 * 1024;
    // How long an answered connection waits for its peer to close.
    static constexpr std::chrono::milliseconds lingerTimeout{5000};
    static constexpr char pairingKeyHeader[] = "x-tessermoor-key";
    static constexpr int readerThreads = 3;
    // How long accepting rests when the process is out of descriptors.
    static constexpr std::chrono::milliseconds resourceRetry{100};

    explicit HubServer(Limits limits = {}, QObject* parent = nullptr);
    // Closes the connections still open.
    ~HubServer() override;

    // Main thread. The mixer the API shows and drives; nothing for none.
    void setMixer(std::unique_ptr<CompanionMixer> mixer);
    // The files Wi-Fi links name, by token.
    void setShareFiles(const QHash<QString, QString>& files);
    // The key every "/api/…" request must carry in its X-Tessermoor-Key
    // header. An empty key admits no one.
    void setPairingKey(const QByteArray& key);
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeoutMs = int(timeout.count()); }

    // Main thread. Accepts the connections waiting on `listener` (a
    // listening socket the caller owns) on the reader threads, each read
    // and answered on the thread that took it. `failed` is called, on a
    // reader thread, if the listening socket itself fails.
    void serve(qintptr listener, std::function<void(const QString&)> failed);
    // Main thread. Starts the reader threads unless they run already (serve
    // does too). Returns why they cannot take connections at all (the
    // system's text: it had no descriptors for them, say); empty when they can.
    QString startReaders();
    // Main thread. Returns once no reader thread takes connections any more,
    // so the listening socket may be closed.
    void stopServing();

    // Any thread. `key` is the request's X-Tessermoor-Key header, if any.
    // Mixer commands are handed to the main thread and answered at once.
    Response buildResponse(const QString& method, const QString& path, const QByteArray& body,
                           const std::optional<QByteArray>& key = std::nullopt);
    // The mixer state last published, as compact JSON text (UTF-8).
    QByteArray statusJSON() const;

    // What a request's header (the bytes before its empty line) says: the
    // method and path of its request line ("GET" and "/" when missing), its
    // pairing key and the body length it declares (0 for none, a negative
    // one or one that is not a decimal number). A header that is not UTF-8
    // counts as empty.
    struct RequestHead {
        QString method;
        QString path;
        std::optional<QByteArray> key;
        qint64 bodyLength = 0;
    };
    static RequestHead requestHead(QByteArrayView header);

    static QByteArray http(int status, const QByteArray& contentType, const QByteArray& body,
                           const QList<QByteArray>& extraHeaderLines = {});
    // The status line and header lines of such a response, up to the empty line.
    static QByteArray httpHead(int status, const QByteArray& contentType, qint64 contentLength,
                               const QList<QByteArray>& extraHeaderLines = {});
    // The declared body length; 0 when absent or not a 64-bit decimal integer.
    static qint64 contentLength(const QString& headerText);
    // The value of the first header line (after the request line) named
    // `lowerCaseName`, matched without regard to case.
    static std::optional<QString> headerValue(const QString& headerText, const QString& lowerCaseName);
    static const QByteArray& phonePage();

    // The most bytes one connection has had waiting to be sent so far.
    qint64 peakQueuedBytes() const { return m_peakQueued.load(); }

private:
    friend class HubConnection;
    enum class Route { Page, Status, Command, Share, NotFound, Unauthorized };
    struct Request {
        Route route = Route::NotFound;
        CompanionMixer::Command command = CompanionMixer::Command::Volume;
        QString path = {};
    };

    // What the main thread last published to the readers. Never changed
    // once published: a change publishes a new one.
    struct Published {
        QByteArray status;
        QByteArray statusAnswer; // status as a whole HTTP response, made once per change
        QHash<QString, QString> shareFiles;
        QByteArray pairingKey;
    };

    struct Reader;
    // One admitted connection; guarded by its reader's lock.
    struct Slot {
        Reader* reader = nullptr;
        quint64 age = 0; // admission order
        HubConnection* connection = nullptr; // once created on its reader thread
        bool evicted = false;
    };

    // One reader thread: its loop, what it accepts with, the connections it
    // took whose requests are incomplete, and its own view of what was
    // published, refreshed only when something new was.
    struct Reader {
        std::unique_ptr<SocketLoop> loop;
        ConnectionAcceptor* acceptor = nullptr; // touched only on its thread
        // Guards `incomplete` and the slots of its connections. Only the
        // reader takes it, but for a connection taken by another reader
        // that needs room.
        QMutex lock;
        std::deque<std::shared_ptr<Slot>> incomplete; // oldest first
        std::shared_ptr<const Published> published; // its thread only
        quint64 publishedVersion = 0;
    };

    Request route(const QString& method, const QString& rawPath, const std::optional<QByteArray>& key,
                  const Published& published) const;
    Response respond(const Request& request, const QByteArray& body, const Published& published);
    static Response shareResponse(const QString& path, const Published& published);
    std::shared_ptr<const Published> published() const;
    // On `reader`'s thread: what was published last, without a lock unless it changed.
    const Published& published(Reader& reader) const;
    void publish(const std::function<void(Published&)>& change);
    void publishStatus();
    void command(CompanionMixer::Command command, const QByteArray& body);
    void setVolume(QJsonObject fields);
    void apply(CompanionMixer::Command command, const QJsonObject& fields); // main thread
    int requestTimeoutMs() const { return m_requestTimeoutMs; }

    // On `reader`: takes the connections waiting, a few per turn so the
    // thread's timers and other connections get their turn too.
    void acceptWaiting(Reader& reader, const std::function<void(const QString&)>& failed);

    // Connection bookkeeping. Admission order is the age that decides
    // which incomplete connection makes room for a new one; admit is
    // called with m_accepting held, the others on the slot's reader.
    std::shared_ptr<Slot> admit(Reader& reader);
    // False when the slot was evicted before its connection was created.
    bool enlist(Slot& slot, HubConnection* connection);
    void complete(const Slot& slot);
    void release(Slot& slot);
    bool reserve(qint64 bytes);
    void unreserve(qint64 bytes) { m_pendingBytes -= bytes; }
    void noteQueued(qint64 bytes);

    const Limits m_limits;
    std::unique_ptr<CompanionMixer> m_mixer; // main thread
    mutable QMutex m_published;
    std::shared_ptr<const Published> m_current; // guarded by m_published
    std::atomic<quint64> m_publishedVersion{1};
    QMutex m_commands;
    QHash<QString, QJsonObject> m_pendingVolumes; // by "id" (empty: none), newest only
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
