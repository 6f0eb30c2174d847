#pragma once

#include "server/FileStore.h"
#include "server/RecordStore.h"
#include "server/ServiceConfig.h"
#include "server/ServiceHttp.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>

class Relay;

// The share and relay service: who may do what, the share routes, the
// link pages and the expiry sweep; the relay's routes are Relay's.
class ShareServer : public QObject, public ServiceHandler {
    Q_OBJECT

public:
    ShareServer(ServiceConfig config, RecordStore& records, FileStore& files, QObject* parent = nullptr);
    ~ShareServer() override;

    std::unique_ptr<BodySink> sinkFor(const ServiceRequest& request) override;
    void handle(const ServiceRequest& request, std::function<void(ServiceAnswer)> reply) override;

    // Removes expired shares with their files, idle sessions, old
    // wrong-password marks and the reservations of uploads whose instance
    // went (on one instance at a time).
    void sweep();
    // Syncs waiting for a command.
    int heldSyncs() const;

    qint64 now() const;
    const ServiceConfig& config() const { return m_config; }
    void setPublicUrl(const QUrl& url);
    RecordStore& records() { return m_records; }
    FileStore& files() { return m_files; }
    // The token a request carries, when it is known and not revoked.
    std::optional<TokenRecord> tokenOf(const ServiceRequest& request);
    // Where a request came from, for the wrong-password limit: a proxy on
    // this machine speaks for the address it names last.
    static QString clientAddress(const ServiceRequest& request);

    // A reservation of an upload not marked this long is an abandoned one.
    static constexpr qint64 abandonedReservationMs = 10 * 60 * 1000;

    static ServiceAnswer unauthorized();
    static ServiceAnswer notFound();
    // The database is down: try again shortly.
    static ServiceAnswer unavailable();

    // Slow work (password hashes, sending e-mail) goes to a worker so
    // requests keep being answered meanwhile: runs `work` there, then the
    // function it returns back on this object's thread.
    using Continuation = std::function<void()>;
    void offload(std::function<Continuation()> work);

private:
    ServiceAnswer account(const ServiceRequest& request);
    ServiceAnswer deleteShare(const ServiceRequest& request, const QString& id);
    void linkPage(const ServiceRequest& request, const QString& route, std::function<void(ServiceAnswer)> reply);
    void unlock(const ServiceRequest& request, const ShareRecord& share, std::function<void(ServiceAnswer)> reply);

    ServiceConfig m_config;
    RecordStore& m_records;
    FileStore& m_files;
    std::unique_ptr<Relay> m_relay;
    // Password checks under way, by "share:<id>" and "address:<address>":
    // they count as wrong ones until they are done, so parallel attempts
    // cannot pass the limit together.
    QHash<QString, int> m_unlocking;
    QTimer m_sweeper;
    // Last, so its threads end before anything they hand results to.
    QThreadPool m_workers;
};
