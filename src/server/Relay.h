#pragma once

#include "server/Records.h"
#include "server/ServiceHttp.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class ShareServer;

// The companion relay: sessions a desktop opens, the state it pushes and
// the commands a phone leaves for it, and the phone's page and API.
//
// A sync finds no command waiting and no phone watching (none asked for the
// status lately) waits up to holdMs for one before answering, so an idle
// desktop costs a request every few seconds instead of several a second.
// A command, or a phone's question, ends the wait at once; across
// instances the database's notifications carry that news.
class Relay : public QObject {
    Q_OBJECT

public:
    explicit Relay(ShareServer& server);
    ~Relay() override;

    ServiceAnswer createSession(const TokenRecord& owner);
    void sync(const TokenRecord& owner, const QString& id, const QByteArray& body,
              std::function<void(ServiceAnswer)> reply);
    ServiceAnswer endSession(const TokenRecord& owner, const QString& id);
    // "/c/<route>…": the phone page and its API.
    ServiceAnswer phone(const ServiceRequest& request, const QStringList& pieces);

    int heldSyncs() const;

private:
    struct Held {
        std::function<void(ServiceAnswer)> reply;
        std::unique_ptr<QTimer> timer;
    };
    ServiceAnswer phoneApi(const ServiceRequest& request, const SessionRecord& session, const QString& call);
    ServiceAnswer phoneCommand(const SessionRecord& session, const QString& call, const QByteArray& body);
    static ServiceAnswer commandsAnswer(const QList<QByteArray>& commands);
    // Answers every sync held for the session, now.
    void wake(const QString& sessionId);
    void announce(const QString& sessionId);

    ShareServer& m_server;
    QHash<QString, QList<std::shared_ptr<Held>>> m_held;
    // The state each session pushed last, as sent and as kept: a desktop
    // sending the same bytes again (most syncs) needs no parsing. By
    // session, the least recently used going past a few MiB.
    QCache<QString, std::pair<QByteArray, QByteArray>> m_lastPushed{8 * 1024 * 1024};
};
