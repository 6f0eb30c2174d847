#pragma once

#include "Audio/MixerEngine.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The small HTTP/1.1 responder behind the local hub: one request per
// connection, answered and closed. Serves the phone page, the JSON control
// API over the mixer and Wi-Fi share downloads.
//
// The object lives on the main thread, where every response is built; the
// connections it is handed are read on a few threads of its own.
class HubServer : public QObject {
    Q_OBJECT

public:
    // A request header larger than this, or a declared body larger than
    // maxBodyBytes, is answered 413 without being routed.
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultIdleTimeout{30000};
    static constexpr char pairingKeyHeader[] = "x-tessermoor-key";
    static constexpr int readerThreads = 3;

    explicit HubServer(QObject* parent = nullptr);
    // Closes the connections still open.
    ~HubServer() override;

    // Installed by the hub; called on the main thread only.
    std::function<MixerEngine*()> engineProvider;
    std::function<std::optional<QString>(const QString& token)> shareFileProvider;

    // The key every "/api/…" request must carry in its X-Tessermoor-Key
    // header. An empty key admits no one.
    void setPairingKey(const QByteArray& key) { m_pairingKey = key; }
    // How long a connection may stay silent before its request is complete.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeoutMs = int(timeout.count()); }

    // Takes over an accepted connection; any thread.
    void handle(qintptr socketDescriptor);

    // Main thread. `key` is the request's X-Tessermoor-Key header, if any.
    QByteArray buildResponse(const QString& method, const QString& path, const QByteArray& body,
                             const std::optional<QByteArray>& key = std::nullopt);
    // The mixer state as compact JSON text (UTF-8).
    QByteArray statusJSON() const;
    void applyVolume(const QByteArray& body) const;
    void applyMute(const QByteArray& body) const;
    QByteArray shareResponse(const QString& path) const;

    static QByteArray statusJSON(const std::vector<AudioApp>& apps, float systemVolume, bool systemMuted);
    static QByteArray http(int status, const QByteArray& contentType, const QByteArray& body,
                           const QList<QByteArray>& extraHeaderLines = {});
    // The declared body length; 0 when absent or not a 64-bit decimal integer.
    static qint64 contentLength(const QString& headerText);
    // The value of the first header line (after the request line) named
    // `lowerCaseName`, matched without regard to case.
    static std::optional<QString> headerValue(const QString& headerText, const QString& lowerCaseName);
    // Shortest text that reads back as the same float; whole values end in ".0".
    static QByteArray numberText(float value);
    static const QByteArray& phonePage();

private:
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    friend class HubConnection;

    QByteArray m_pairingKey;
    std::atomic<int> m_idleTimeoutMs{int(defaultIdleTimeout.count())};
    std::vector<std::unique_ptr<QThread>> m_readers;
    std::vector<QObject*> m_readerContexts;
    std::atomic<unsigned> m_nextReader{0};
};
