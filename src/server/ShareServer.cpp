/*
 * Decides what happens to each request of the share service. An upload POST gets a sink that takes
 * its body as it arrives; other requests come whole to handle, which splits the path and picks a
 * share route, a link page or Relay. Records and files are reached through references that must
 * outlive the server. Password checks run on worker threads by way of offload, and their results
 * return to this object's thread, where m_unlocking is read and changed without a lock. A timer
 * runs sweep to clear what has expired.
 */
#include "server/ShareServer.h"

#include "server/LinkPage.h"
#include "server/Relay.h"
#include "server/Secrets.h"
#include "server/ServerLogging.h"
#include "server/UploadSink.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// In lower case because ServiceRequest::header looks names up that way.
const QString tokenHeader = QStringLiteral("x-tessermoor-upload");

// A sink that reads a refused upload to its end before answering.
class DrainingSink : public BodySink {
public:
    // The listener closes once it has answered, and closing while the client still sends can reset
    // the connection before the client reads the answer. So the refusal is held here until finish.
    explicit DrainingSink(ServiceAnswer answer)
        : m_answer(std::move(answer))
    {
    }
    void feed(QByteArrayView) override { }
    void finish(std::function<void(ServiceAnswer)> reply) override { reply(std::move(m_answer)); }

private:
    ServiceAnswer m_answer;
};

} // namespace

// Relay gets a reference to a server still being built: m_unlocking, m_sweeper and m_workers are
// declared after m_relay and do not exist yet. Its constructor must therefore not call offload.
ShareServer::ShareServer(ServiceConfig config, RecordStore& records, FileStore& files, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_records(records)
    , m_files(files)
    , m_relay(std::make_unique<Relay>(*this))
{
    // Passes the configured URL through the setter, which adds the closing slash that share links
    // are built on.
    setPublicUrl(m_config.publicUrl);
    connect(&m_sweeper, &QTimer::timeout, this, &ShareServer::sweep);
    m_sweeper.start(m_config.sweepIntervalMs);
    // Each password hash takes 19 MiB while it runs.
    m_workers.setMaxThreadCount(4);
}

ShareServer::~ShareServer()
{
    // Waits while the other members still exist, because running work posts its result to this
    // object.
    m_workers.waitForDone();
}

// At most four pieces of work run at once, so password hashes take up to 4 × 19 = 76 MiB together,
// and further work queues. `work` runs off this object's thread and should use what it captured by
// value; changes to the server's state belong in the continuation it returns.
void ShareServer::offload(std::function<Continuation()> work)
{
    m_workers.start([this, work = std::move(work)] {
        Continuation then = work();
        // Dropped with its event should this object go first.
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
    });
}

// A path of "/share" becomes "/share/" and an empty one "/", so that UploadSink can append "s/"
// and the route directly.
void ShareServer::setPublicUrl(const QUrl& url)
{
    m_config.publicUrl = url;
    if (!m_config.publicUrl.path().endsWith(QLatin1Char('/')))
        m_config.publicUrl.setPath(m_config.publicUrl.path() + QLatin1Char('/'));
}

qint64 ShareServer::now() const
{
    return m_config.clock ? m_config.clock() : QDateTime::currentMSecsSinceEpoch();
}

std::optional<TokenRecord> ShareServer::tokenOf(const ServiceRequest& request)
{
    const QString token = request.header(tokenHeader);
    if (token.isEmpty())
        return std::nullopt;
    // The lookup goes by the token's digest, so the records need not hold the token itself. A
    // revoked token is treated like an unknown one.
    auto found = m_records.tokenByDigest(Secrets::digest(token.toUtf8()));
    if (!found || found->revoked)
        return std::nullopt;
    return found;
}

QString ShareServer::clientAddress(const ServiceRequest& request)
{
    // The forwarded header counts only when the peer is this machine, since a remote client could
    // write anything there. Of "a, b" the result is "b", the entry added by the nearest proxy;
    // earlier entries may come from the client. Without the header the peer's own address is used.
    if (request.peer.isLoopback()) {
        const QString forwarded = request.header(QStringLiteral("x-forwarded-for"));
        const QString last = forwarded.section(QLatin1Char(','), -1).trimmed();
        if (!last.isEmpty())
            return last;
    }
    return request.peer.toString();
}

ServiceAnswer ShareServer::unauthorized()
{
    return ServiceAnswer::error(401, QStringLiteral("This token is not valid on this server."));
}

ServiceAnswer ShareServer::unavailable()
{
    ServiceAnswer answer = ServiceAnswer::error(503, QStringLiteral("The server cannot reach its database. Try again shortly."));
    answer.headers.append("Retry-After: 1");
    return answer;
}

ServiceAnswer ShareServer::notFound()
{
    return ServiceAnswer::error(404, QStringLiteral("Not found"));
}

std::unique_ptr<BodySink> ShareServer::sinkFor(const ServiceRequest& request)
{
    if (request.method != QLatin1String("POST") || request.path != QLatin1String("/api/share/upload"))
        return nullptr;
    // down() is asked again after the lookup, so a database lost in between gives 503 rather than
    // telling the client that its token is invalid.
    auto token = m_records.reachable() ? tokenOf(request) : std::nullopt;
    if (!token)
        return std::make_unique<DrainingSink>(m_records.down() ? unavailable() : unauthorized());
    return std::make_unique<UploadSink>(*this, *token, request);
}

void ShareServer::handle(const ServiceRequest& request, std::function<void(ServiceAnswer)> reply)
{
    // "/s/abc" gives the pieces "s" and "abc", while "/s/abc/" gives three and ends as not found.
    // value() returns an empty string past the end, so short paths need no length check before a
    // comparison.
    const QStringList pieces = request.path.mid(1).split(QLatin1Char('/'));
    const QString& method = request.method;
    const QString first = pieces.value(0);
    if (!m_records.reachable())
        return reply(unavailable());
    if (first == QLatin1String("s") && pieces.size() == 2) {
        if (method != QLatin1String("GET") && method != QLatin1String("POST"))
            return reply(ServiceAnswer::error(405, QStringLiteral("Not allowed")));
        return linkPage(request, pieces[1], std::move(reply));
    }
    // Comes before the token check: these requests need no upload token here, and Relay::phone
    // decides on them.
    if (first == QLatin1String("c") && pieces.size() >= 2)
        return reply(m_relay->phone(request, pieces));
    if (first != QLatin1String("api"))
        return reply(notFound());
    const auto token = tokenOf(request);
    if (!token)
        return reply(m_records.down() ? unavailable() : unauthorized());
    const QString area = pieces.value(1);
    if (area == QLatin1String("account") && pieces.size() == 2 && method == QLatin1String("GET"))
        return reply(account(request));
    if (area == QLatin1String("share") && pieces.size() == 3 && method == QLatin1String("DELETE"))
        return reply(deleteShare(request, pieces[2]));
    // A known path with the wrong method falls through to the 404 below; only the link pages
    // answer 405.
    if (area == QLatin1String("companion") && pieces.value(2) == QLatin1String("session")) {
        if (pieces.size() == 3 && method == QLatin1String("POST"))
            return reply(m_relay->createSession(*token));
        if (pieces.size() == 5 && pieces[4] == QLatin1String("sync") && method == QLatin1String("POST"))
            return m_relay->sync(*token, pieces[3], request.body, std::move(reply));
        if (pieces.size() == 4 && method == QLatin1String("DELETE"))
            return reply(m_relay->endSession(*token, pieces[3]));
    }
    reply(notFound());
}

ServiceAnswer ShareServer::account(const ServiceRequest& request)
{
    const auto token = tokenOf(request);
    // The byte counts go out as doubles, which are exact up to 2^53.
    return ServiceAnswer::json(200, QJsonDocument(QJsonObject{{QStringLiteral("used"), double(m_records.usedBytes(token->id, now()))},
                                                              {QStringLiteral("quota"), double(token->quota)}})
                                        .toJson(QJsonDocument::Compact));
}

ServiceAnswer ShareServer::deleteShare(const ServiceRequest& request, const QString& id)
{
    const auto token = tokenOf(request);
    const auto share = m_records.shareById(id);
    // Another owner's share is as unknown as a missing one.
    if (!share || share->owner != token->id)
        return notFound();
    // The record goes first, so the link stops resolving before its file is removed.
    m_records.deleteShare(id);
    m_files.remove(id);
    qCInfo(lcServer) << "deleted a share at its owner's request";
    return ServiceAnswer::json(200, "{\"ok\":true}");
}

void ShareServer::linkPage(const ServiceRequest& request, const QString& route, std::function<void(ServiceAnswer)> reply)
{
    const auto share = m_records.shareByRoute(route);
    // Expired shares stay in the records until the next sweep, so the time is checked here too. An
    // expired link and an unknown one get the same page.
    if (!share || share->expiresAt <= now())
        return reply(LinkPage::gone());
    if (request.method == QLatin1String("GET"))
        return reply(LinkPage::page(200, share->fileName, {}));
    unlock(request, *share, std::move(reply));
}

void ShareServer::unlock(const ServiceRequest& request, const ShareRecord& share, std::function<void(ServiceAnswer)> reply)
{
    const QString address = clientAddress(request);
    const QString byShare = QStringLiteral("share:") + share.id;
    const QString byAddress = QStringLiteral("address:") + address;
    const qint64 since = now() - m_config.wrongPasswordWindowMs;
    // Recorded failures and checks under way are added up, for the share and for the address
    // separately. With a limit of 5, 3 failures and 2 running checks refuse the next attempt,
    // before any hash is computed.
    if (m_records.failuresForShare(share.id, since) + m_unlocking.value(byShare) >= m_config.wrongPasswordLimit
        || m_records.failuresForAddress(address, since) + m_unlocking.value(byAddress) >= m_config.wrongPasswordLimit) {
        qCInfo(lcServer) << "refused a password attempt: too many wrong ones lately";
        return reply(LinkPage::page(429, share.fileName,
                                    QStringLiteral("Too many wrong passwords. Try again in a few minutes.")));
    }
    ++m_unlocking[byShare];
    ++m_unlocking[byAddress];
    const QByteArray password = LinkPage::formPassword(request.body);
    // `share` is a reference that may be gone when the worker runs, so the capture copies it.
    offload([=, this] {
        const bool right = Secrets::verifyPassword(password, share.passwordHash);
        return [=, this] {
            // The running check is taken off and a failure noted in the same continuation, so no
            // other request can run in between and find the attempt uncounted. Counters that reach
            // zero are removed to keep the hash from growing with every address seen.
            for (const QString& key : {byShare, byAddress})
                if (--m_unlocking[key] <= 0)
                    m_unlocking.remove(key);
            if (!right) {
                m_records.noteFailure(share.id, address, now());
                return reply(LinkPage::page(403, share.fileName, QStringLiteral("Wrong password.")));
            }
            // The file may be gone even though the record was found; then there is no device and
            // the visitor gets the gone page.
            m_files.open(share.id, [reply, name = share.fileName](FileStore::Reading file) {
                reply(file.device ? LinkPage::download(std::move(file), name) : LinkPage::gone());
            });
        };
    });
}

int ShareServer::heldSyncs() const
{
    return m_relay->heldSyncs();
}

void ShareServer::sweep()
{
    // Another instance holding the lock does the work; this one tries again at its next timer
    // tick.
    if (!m_records.tryLockSweep())
        return;
    const qint64 at = now();
    for (const ShareRecord& share : m_records.sharesExpiredBy(at)) {
        // The file goes before the record: if the sweep is cut short between them, the share is
        // still listed as expired and the next sweep takes it again.
        m_files.remove(share.id);
        m_records.deleteShare(share.id);
    }
    m_records.endSessionsIdleSince(at - m_config.sessionIdleMs);
    // The same window as in unlock, so the marks dropped here no longer counted towards the limit.
    m_records.forgetFailuresBefore(at - m_config.wrongPasswordWindowMs);
    // Uploads mark theirs every minute.
    m_records.forgetReservationsBefore(at - abandonedReservationMs);
}
