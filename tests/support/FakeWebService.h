#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <memory>
#include <optional>
#include <type_traits>

class QTcpSocket;

// The product's web service on a loopback port: share upload and delete, and
// the companion relay's session create, sync and delete, over plain HTTP/1.1
// (one request per connection). It records every request it receives and can
// be told to answer a path with a given status and body, after a delay, or
// to drop the connection without answering.
class FakeWebService : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QString path; // without the leading "/"
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body; // empty when digested (see digestBodies)
        QByteArray bodyDigest; // MD5 of the body, for digested requests
        qint64 bodySize = 0;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    // What to answer instead of the service's own reply. A status of 0 keeps
    // the service's own answer (useful with a delay alone).
    struct Reply {
        int status = 0;
        QByteArray body;
        int delayMs = 0;
        bool drop = false;
        QByteArray location = {}; // sent as "Location" when not empty
    };

    explicit FakeWebService(QObject* parent = nullptr);
    ~FakeWebService() override;

    // "http://127.0.0.1:<port>/".
    QUrl baseUrl() const;

    // Requests without this "x-tessermoor-upload" header get 401.
    void setSecret(const QByteArray& secret) { m_secret = secret; }

    // The next request whose path matches `pathPattern` (a regular
    // expression matched against the whole path, e.g. "api/share/upload"
    // or "api/companion/session/[^/]+/sync") gets `reply`. Scripted replies
    // are used once each, in the order given.
    void script(const QString& pathPattern, const Reply& reply);
    // Every request to a matching path gets `reply` until cleared. (A
    // dropped connection must be scripted this way: the client's HTTP stack
    // retries once on a connection closed before any reply.)
    void always(const QString& pathPattern, const Reply& reply);
    void clearScripts();
    // Bodies of requests to matching paths are hashed as they arrive and
    // dropped, so a test can send gigabytes without the service keeping them.
    void digestBodies(const QString& pathPattern) { m_digestPattern = pathPattern; }

    const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    QList<Request> requests(const QString& pathPattern) const;
    int maxConcurrent(const QString& pathPattern) const { return m_maxInFlight.value(pathPattern); }
    void trackConcurrency(const QString& pathPattern) { m_maxInFlight.insert(pathPattern, 0); }

    // --- the companion relay ---
    QStringList sessionIDs() const { return m_sessions.keys(); }
    // Commands the phone left for `sessionID`, handed out at the next sync.
    void queueCommand(const QString& sessionID, const QJsonObject& command);
    // The relay forgets every session (its next sync answers 404).
    void forgetSessions() { m_sessions.clear(); }
    // The last state object pushed to `sessionID`.
    std::optional<QJsonObject> lastState(const QString& sessionID) const;

private:
    struct Script {
        QString pattern;
        Reply reply;
        bool sticky = false;
    };
    struct Session {
        QJsonArray commands;
        std::optional<QJsonObject> state;
    };
    struct Incoming {
        QByteArray buffer;
        std::optional<Request> request; // once its head has arrived
        qint64 length = 0;
        std::shared_ptr<QCryptographicHash> digest;
        bool handled = false;
    };
    struct Answer {
        int status;
        QByteArray body;
        QByteArray location = {};
    };

    void readFrom(QTcpSocket* socket);
    bool readHead(QTcpSocket* socket, Incoming& incoming);
    void handle(QTcpSocket* socket, const Request& request);
    std::optional<Reply> scriptedReply(const QString& path);
    Answer serve(const Request& request);
    Answer upload(const Request& request);
    Answer createSession();
    Answer sync(const QString& sessionID, const Request& request);
    void send(QTcpSocket* socket, const Answer& answer);
    void noteStart(const QString& path);
    void noteEnd(const QString& path);

    QTcpServer m_server;
    QByteArray m_secret;
    QList<Script> m_scripts;
    QString m_digestPattern;
    QHash<QTcpSocket*, Incoming> m_incoming;
    QList<Request> m_requests;
    QHash<QString, int> m_maxInFlight;
    QHash<QString, int> m_inFlight;
    QSet<QString> m_shares; // ids of the stored shares
    QHash<QString, Session> m_sessions;
    int m_nextID = 1;
};

// A FakeWebService answering from a thread of its own, for tests whose main
// thread blocks for seconds at a time (recording from the sound server) while
// the program under test keeps talking to the service.
class ThreadedFakeWebService {
public:
    explicit ThreadedFakeWebService(const QByteArray& secret);
    ~ThreadedFakeWebService();

    // Runs `work` with the service on its thread and hands back its result.
    template<typename Work> auto call(Work work)
    {
        using Result = std::invoke_result_t<Work, FakeWebService&>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                m_service, [&] { work(*m_service); }, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                m_service, [&] { result = work(*m_service); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

private:
    QThread m_thread;
    FakeWebService* m_service;
};
