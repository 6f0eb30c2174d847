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

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QTcpSocket;

// The product's web service on a loopback port: share upload and delete,
// the link pages, the account, and the companion relay's session create,
// sync and delete with the phone's page API, over plain HTTP/1.1 (one
// request per connection). It keeps the service's rules (tokens and their
// quotas, ownership, the file size limit, the wrong-password limit, expiry)
// in memory; the protocol table of tests/server holds it to the real
// service's answers. It records every request it receives and can be told
// to answer a path with a given status and body, after a delay, or to drop
// the connection without answering.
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

    // Requests without this "x-tessermoor-upload" header (or another token's)
    // get 401. It has the client's pool of 2 GiB as its quota.
    void setSecret(const QByteArray& secret);
    // Another token the service accepts, with its quota in bytes.
    void addToken(const QByteArray& secret, qint64 quota);
    // From now on the token gets 401 everywhere.
    void revokeToken(const QByteArray& secret);
    // The largest file an upload may carry (2 GiB unless told).
    void setMaxFileBytes(qint64 bytes) { m_maxFileBytes = bytes; }
    // The service's time, in milliseconds since 1970; the system's unless told.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    int shareCount() const { return int(m_shares.size()); }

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
    // The public URL the session was created with.
    QString sessionUrl(const QString& sessionID) const { return m_sessions.value(sessionID).url; }

private:
    struct Script {
        QString pattern;
        Reply reply;
        bool sticky = false;
    };
    struct Session {
        QJsonArray commands;
        std::optional<QJsonObject> state;
        QByteArray owner;
        QString route;
        QByteArray key;
        QString url;
    };
    struct Token {
        qint64 quota = 0;
        bool revoked = false;
    };
    struct Share {
        QByteArray owner;
        QString route;
        QByteArray password;
        QByteArray bytes;
        QString fileName;
        qint64 size = 0;
        qint64 expiresAt = 0;
        QList<qint64> wrongPasswords; // when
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
        QByteArray contentType = "application/json";
        QList<QByteArray> headers = {};
    };

    void readFrom(QTcpSocket* socket);
    bool readHead(QTcpSocket* socket, Incoming& incoming);
    void handle(QTcpSocket* socket, const Request& request);
    std::optional<Reply> scriptedReply(const QString& path);
    Answer serve(const Request& request);
    Answer upload(const Request& request);
    Answer createSession();
    Answer sync(const QString& sessionID, const Request& request);
    Answer linkPage(const QString& route, const Request& request);
    Answer phone(const QStringList& path, const Request& request);
    Answer phoneCommand(Session& session, const QString& call, const Request& request);
    qint64 now() const;
    qint64 usedBytes(const QByteArray& owner) const;
    void dropExpired();
    void send(QTcpSocket* socket, const Answer& answer);
    void noteStart(const QString& path);
    void noteEnd(const QString& path);

    QTcpServer m_server;
    QByteArray m_secret;
    QHash<QByteArray, Token> m_tokens;
    qint64 m_maxFileBytes = 2147483648LL;
    std::function<qint64()> m_clock;
    QList<qint64> m_wrongPasswords; // when, for the limit (every caller is on loopback)
    QList<Script> m_scripts;
    QString m_digestPattern;
    QHash<QTcpSocket*, Incoming> m_incoming;
    QList<Request> m_requests;
    QHash<QString, int> m_maxInFlight;
    QHash<QString, int> m_inFlight;
    QHash<QString, Share> m_shares; // by id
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
