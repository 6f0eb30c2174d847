#pragma once

#include "Http/Handler.h"
#include "Http/Server.h"
#include "Hub/CompanionMixer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What one client, or a crowd of them, may hold of the hub.
using HubLimits = Http::Limits;

class HubServer : public QObject, private Http::Handler {
    Q_OBJECT

public:
    using Limits = HubLimits;

    // A response: its bytes, or for a download its header with the file to follow.
    using Response = Http::Answer;

    // A request header larger than this, or a declared body larger than
    // maxBodyBytes, is answered 413 without being routed.
    static constexpr qsizetype maxHeaderBytes = Http::RequestHead::maxBytes;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;
    // Reads and download chunks.
    static constexpr qsizetype chunkBytes = Http::Server::chunkBytes;
    static constexpr char pairingKeyHeader[] = "x-tessermoor-key";
    static constexpr int readerThreads = 3;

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
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_http.setRequestTimeout(timeout); }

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

    static QByteArray http(int status, const QByteArray& contentType, const QByteArray& body,
                           const QList<QByteArray>& extraHeaderLines = {});
    // The status line and header lines of such a response, up to the empty line.
    static QByteArray httpHead(int status, const QByteArray& contentType, qint64 contentLength,
                               const QList<QByteArray>& extraHeaderLines = {});
    static const QByteArray& phonePage();

    // The most bytes one connection has had waiting to be sent so far.
    qint64 peakQueuedBytes() const { return m_http.peakQueuedBytes(); }

private:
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

    // A reader thread's own view of what was published, refreshed only when
    // something new was; on a cache line of its own.
    struct alignas(64) ReaderView {
        std::shared_ptr<const Published> published;
        quint64 version = 0;
    };

    // Http::Handler, on a reader thread.
    Http::Reply received(const Http::Request& request) override;
    Http::Answer tooLarge() override;

    Request route(const QString& method, const QString& rawPath, const std::optional<QByteArrayView>& key,
                  const Published& published) const;
    Response respond(const Request& request, const QByteArray& body, const Published& published);
    static Response shareResponse(const QString& path, const Published& published);
    std::shared_ptr<const Published> published() const;
    // On reader `reader`'s thread: what was published last, without a lock unless it changed.
    const Published& published(int reader) const;
    void publish(const std::function<void(Published&)>& change);
    void publishStatus();
    void command(CompanionMixer::Command command, const QByteArray& body);
    void setVolume(QJsonObject fields);
    void apply(CompanionMixer::Command command, const QJsonObject& fields); // main thread

    std::unique_ptr<CompanionMixer> m_mixer; // main thread
    mutable QMutex m_published;
    std::shared_ptr<const Published> m_current; // guarded by m_published
    std::atomic<quint64> m_publishedVersion{1};
    mutable std::array<ReaderView, readerThreads> m_readerViews;
    QMutex m_commands;
    QHash<QString, QJsonObject> m_pendingVolumes; // by "id" (empty: none), newest only
    const QByteArray m_tooLarge;
    // Declared last, so its reader threads end before anything they use goes.
    Http::Server m_http;
};
