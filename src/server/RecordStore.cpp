/*
 * Keeps tokens, shares, failed attempts, mail counts, sessions with their commands, and quota
 * reservations in one SQL database, SQLite or PostgreSQL. open() connects and creates the tables;
 * after that, statements go through run(), which copies the whole result into Rows, mostly by way
 * of exec(), which adds one retry on a fresh PostgreSQL connection. begin(), commit() and
 * rollback() keep m_transaction, which turns that retry off so that a group of statements is never
 * split between two connections. m_prepared belongs to the current connection, and m_down
 * remembers that the connection was lost and could not be reopened.
 */
#include "server/RecordStore.h"

#include "server/ServerLogging.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <atomic>

namespace {

// Numbers the connection names. Qt replaces a connection when another is added under the same
// name, so each store needs its own, also when two threads open stores at once.
std::atomic<int> g_connections{0};

// SQL keeps an empty text as NULL when Qt hands it over as a null string.
QString text(const QString& value)
{
    // The columns filled through this are NOT NULL, so a null here would make the whole insert
    // fail.
    return value.isNull() ? QStringLiteral("") : value;
}

using Rows = RecordStore::Rows;

TokenRecord tokenFrom(const Rows& q)
{
    return {q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toLongLong(),
            q.value(4).toInt() != 0, q.value(5).toLongLong()};
}

// The record readers take columns by position, and the inserts list their values the same way. A
// change of order or a new column has to be made in the list, the reader, the record and the
// insert together.
const QString tokenColumns = QStringLiteral("id, name, digest, quota, revoked, created_at");
const QString shareColumns
    = QStringLiteral("id, route, owner, file_name, size, password_hash, expires_at, recipients, created_at");
const QString sessionColumns = QStringLiteral("id, route, owner, key_digest, state, last_sync, last_status");

ShareRecord shareFrom(const Rows& q)
{
    // Splitting an empty text would give a list with one empty entry, so a share without
    // recipients is handled apart.
    const QString recipients = q.value(7).toString();
    return {q.value(0).toString(),
            q.value(1).toString(),
            q.value(2).toString(),
            q.value(3).toString(),
            q.value(4).toLongLong(),
            q.value(5).toString(),
            q.value(6).toLongLong(),
            recipients.isEmpty() ? QStringList() : recipients.split(QLatin1Char('\n')),
            q.value(8).toLongLong()};
}

SessionRecord sessionFrom(const Rows& q)
{
    // The state is stored as text and comes back as UTF-8 bytes, the form in which sync() compares
    // it with a new state.
    return {q.value(0).toString(),         q.value(1).toString(),    q.value(2).toString(),
            q.value(3).toString(),         q.value(4).toByteArray(), q.value(5).toLongLong(),
            q.value(6).toLongLong()};
}

} // namespace

std::unique_ptr<RecordStore> RecordStore::open(const QString& location, QString* error)
{
    const QString connection = QStringLiteral("tessermoor-server-%1").arg(g_connections++);
    // Anything without one of these two prefixes is taken as SQLite's database name, usually a
    // file path.
    const bool postgres = location.startsWith(QLatin1String("postgresql://"))
        || location.startsWith(QLatin1String("postgres://"));
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                connection);
    if (!db.isValid()) {
        *error = postgres ? QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed.")
                          : QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed.");
        // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the local
        // one is emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        return nullptr;
    }
    if (postgres) {
        const QUrl url(location);
        const QUrlQuery query(url);
        db.setHostName(query.hasQueryItem(QStringLiteral("host")) ? query.queryItemValue(QStringLiteral("host"))
                                                                   : url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        // The path begins with a slash that is not part of the name: "/shares" becomes "shares".
        db.setDatabaseName(url.path().mid(1));
    } else {
        db.setDatabaseName(location);
        // A statement that finds the file locked by another connection waits up to five seconds
        // before it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        *error = QStringLiteral("Could not open the database: %1").arg(db.lastError().text());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        return nullptr;
    }
    std::unique_ptr<RecordStore> store(new RecordStore(db, postgres));
    store->m_connection = connection;
    if (!store->createSchema()) {
        *error = QStringLiteral("Could not set up the database's tables.");
        return nullptr;
    }
    return store;
}

RecordStore::RecordStore(QSqlDatabase database, bool postgres)
    : m_db(std::move(database))
    , m_postgres(postgres)
{
    if (m_postgres) {
        // The driver object stays the same when the connection is closed and opened again, so
        // reconnect() only has to renew the subscriptions, not this signal.
        connect(m_db.driver(), &QSqlDriver::notification, this,
                [this](const QString& name, QSqlDriver::NotificationSource, const QVariant& payload) {
                    emit notified(name, payload.toString());
                });
    }
}

RecordStore::~RecordStore()
{
    // The order matters: prepared queries and the handle hold on to the connection, and Qt can
    // remove it properly only once both are gone.
    m_prepared.clear();
    m_db.close();
    m_db = QSqlDatabase();
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
}

// Runs one statement and returns all its rows, or nullopt when it fails. Values are bound to the
// question marks by position, so their count and order must match. The SQL text is the key of
// m_prepared: data belongs in the values, since writing it into the text would add a kept
// statement for each different value.
std::optional<RecordStore::Rows> RecordStore::run(const QString& sql, const QVariantList& values)
{
    // Statements without values run as they are (PostgreSQL prepares no DDL).
    std::optional<QSqlQuery> once;
    if (values.isEmpty()) {
        once.emplace(m_db);
        once->setForwardOnly(true);
        if (!once->exec(sql)) {
            qCWarning(lcServer) << "database statement failed:" << once->lastError().text();
            return std::nullopt;
        }
    }
    // The others are prepared once per connection and kept: parsing and
    // planning each again took much of a request's time.
    auto kept = m_prepared.find(sql);
    if (!once && kept == m_prepared.end()) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql)) {
            qCWarning(lcServer) << "database statement failed to prepare:" << query.lastError().text();
            return std::nullopt;
        }
        kept = m_prepared.insert(sql, query);
    }
    QSqlQuery& query = once ? *once : *kept;
    if (!once) {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        if (!query.exec()) {
            qCWarning(lcServer) << "database statement failed:" << query.lastError().text();
            // A statement that failed is not kept, so the next call with this text prepares it
            // anew.
            m_prepared.erase(kept);
            return std::nullopt;
        }
    }
    // Read to the end and reset at once: a statement left open would keep
    // SQLite's read snapshot, and this connection would miss other
    // processes' writes (a revoked token).
    Rows rows;
    // Taken before finish(), which ends the statement this number belongs to.
    rows.affected = query.numRowsAffected();
    // It is the result that counts, not the verb: a DELETE with RETURNING, as in takeWaiting(),
    // yields columns too and has its rows read here.
    const int columns = query.isSelect() ? query.record().count() : 0;
    while (columns > 0 && query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(query.value(i));
        rows.rows.append(std::move(row));
    }
    query.finish();
    return rows;
}

// Nullopt means the statement failed. One that merely matched nothing returns Rows without
// entries, so callers who need to know whether a row changed must look at numRowsAffected().
std::optional<RecordStore::Rows> RecordStore::exec(const QString& sql, const QVariantList& values)
{
    if (auto rows = run(sql, values))
        return rows;
    // A restarted database ended the connection: a new one, and one more
    // try (never inside a transaction, which went with the old one).
    if (m_transaction || !reconnect())
        return std::nullopt;
    return run(sql, values);
}

bool RecordStore::begin()
{
    // If the connection was lost, this opens a new one and tries once more. That is harmless here,
    // because nothing of the transaction has run yet.
    if (!m_db.transaction() && (!reconnect() || !m_db.transaction()))
        return false;
    m_transaction = true;
    return true;
}

bool RecordStore::commit()
{
    // Cleared whether or not the commit succeeds, so that exec() may reconnect again for the
    // statements that follow.
    m_transaction = false;
    return m_db.commit();
}

void RecordStore::rollback()
{
    m_transaction = false;
    m_db.rollback();
}

// True only when a new connection has just been opened, which is when a retry makes sense. False
// covers SQLite, a live connection whose statement failed for its own reasons, and a database that
// is still gone. The probe uses run(), because exec() would call back into this method.
bool RecordStore::reconnect()
{
    if (!m_postgres)
        return false;
    // A statement that failed on a live connection failed for itself.
    if (!m_down && run(QStringLiteral("SELECT 1")))
        return false;
    // The first loss is tried at once, as m_down is not yet set. While the database stays away,
    // further attempts are spaced out, and requests in between fail quickly instead of each
    // waiting for a connection.
    if (m_down && m_lastAttempt.isValid() && m_lastAttempt.elapsed() < reconnectIntervalMs)
        return false;
    m_lastAttempt.start();
    m_prepared.clear(); // they belong to the connection that went
    m_db.close();
    if (!m_db.open()) {
        // m_down is still false on the first failure only, so an outage is logged once and not at
        // every attempt.
        if (!m_down)
            qCWarning(lcServer) << "lost the database; answering 503 until it is back:" << m_db.lastError().text();
        m_down = true;
        return false;
    }
    // The new connection listens again.
    for (const QString& channel : std::as_const(m_channels))
        m_db.driver()->subscribeToNotification(channel);
    if (m_down)
        qCInfo(lcServer) << "the database is back";
    m_down = false;
    return true;
}

// Sends no probe while m_down is false: a loss is first noticed by a statement that fails. Once
// down, a call here may itself bring the connection back, within the limit on attempts.
bool RecordStore::reachable()
{
    return !m_down || reconnect();
}

bool RecordStore::createSchema()
{
    if (!m_postgres) {
        // Readers never wait for the writer, and a crash loses nothing committed.
        if (!run(QStringLiteral("PRAGMA journal_mode=WAL")) || !run(QStringLiteral("PRAGMA synchronous=NORMAL")))
            return false;
    }
    // Commands are ordered by this number, so it must not start over when the table is emptied.
    // With AUTOINCREMENT, after commands 1 to 3 were taken and deleted the next is 4; a plain
    // SQLite key could begin at 1 again and sort before those in the delivered table.
    const QString serial = m_postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                      : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    // These run at every open and leave an existing table as it is. A column added to a CREATE
    // TABLE here does not reach databases that already have the table.
    const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS tokens (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                       "digest TEXT NOT NULL UNIQUE, quota BIGINT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0, "
                       "created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS shares (id TEXT PRIMARY KEY, route TEXT NOT NULL UNIQUE, "
                       "owner TEXT NOT NULL, file_name TEXT NOT NULL, size BIGINT NOT NULL, "
                       "password_hash TEXT NOT NULL, expires_at BIGINT NOT NULL, recipients TEXT NOT NULL, "
                       "created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS shares_owner ON shares (owner)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS shares_expiry ON shares (expires_at)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS failures (share_id TEXT NOT NULL, address TEXT NOT NULL, "
                       "at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS failures_share ON failures (share_id, at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS failures_address ON failures (address, at)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS mail (owner TEXT NOT NULL, count INTEGER NOT NULL, "
                       "at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, route TEXT NOT NULL UNIQUE, "
                       "owner TEXT NOT NULL, key_digest TEXT NOT NULL, state TEXT NOT NULL, "
                       "last_sync BIGINT NOT NULL, last_status BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS commands (seq %1, session_id TEXT NOT NULL, body TEXT NOT NULL)")
            .arg(serial),
        QStringLiteral("CREATE INDEX IF NOT EXISTS commands_session ON commands (session_id, seq)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS delivered (seq BIGINT NOT NULL, session_id TEXT NOT NULL, "
                       "body TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS delivered_session ON delivered (session_id, seq)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS reservations (id TEXT PRIMARY KEY, owner TEXT NOT NULL, "
                       "bytes BIGINT NOT NULL, touched_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS reservations_owner ON reservations (owner)"),
    };
    if (m_postgres) {
        // Instances starting together must not race on the schema.
        if (!run(QStringLiteral("SELECT pg_advisory_lock(7413001)")))
            return false;
    }
    bool ok = true;
    // After the first failure the remaining statements are skipped, but the loop still ends
    // normally so that the unlock below is reached.
    for (const QString& statement : statements)
        ok = ok && run(statement).has_value();
    if (m_postgres)
        run(QStringLiteral("SELECT pg_advisory_unlock(7413001)"));
    return ok;
}

bool RecordStore::addToken(const TokenRecord& token)
{
    m_tokens.clear();
    // One transaction, so two concurrent adds of a name cannot both pass the check.
    if (!begin())
        return false;
    auto existing = exec(QStringLiteral("SELECT 1 FROM tokens WHERE name = ? AND revoked = 0"), {token.name});
    // A lookup that failed counts as a name already taken, so nothing is added on an unanswered
    // question. Revoked tokens do not count, which lets their names be used again.
    const bool taken = !existing || existing->next();
    const bool ok = !taken
        && run(
               QStringLiteral("INSERT INTO tokens (%1) VALUES (?, ?, ?, ?, ?, ?)").arg(tokenColumns),
               {token.id, token.name, token.digest, token.quota, token.revoked ? 1 : 0, token.createdAt})
               .has_value();
    if (!ok) {
        rollback();
        return false;
    }
    return commit();
}

QList<TokenRecord> RecordStore::tokens()
{
    QList<TokenRecord> found;
    if (auto q = exec(QStringLiteral("SELECT %1 FROM tokens ORDER BY created_at, name").arg(tokenColumns)))
        while (q->next())
            found.append(tokenFrom(*q));
    return found;
}

bool RecordStore::revokeToken(const QString& name)
{
    // Drops the copies tokenByDigest() keeps, so this store sees the revocation at its next
    // lookup. A store in another process goes on with its copy until that expires.
    m_tokens.clear();
    auto q = exec(QStringLiteral("UPDATE tokens SET revoked = 1 WHERE name = ? AND revoked = 0"), {name});
    // False when no active token has this name, so revoking twice succeeds only the first time.
    return q && q->numRowsAffected() > 0;
}

std::optional<TokenRecord> RecordStore::tokenByDigest(const QString& digest)
{
    // Every request asks, and a token's row seldom changes: a known one is
    // kept for a moment. Only rows that exist are kept, so unknown tokens
    // cannot grow this. PostgreSQL is asked each time: that question is
    // what finds a database gone, and answers 503 before anything else.
    const auto kept = m_postgres ? m_tokens.cend() : m_tokens.constFind(digest);
    if (kept != m_tokens.cend() && !kept->fresh.hasExpired())
        return kept->token;
    // Revoked tokens are found as well, with their flag set; it is for the caller to turn them
    // away.
    auto q = exec(QStringLiteral("SELECT %1 FROM tokens WHERE digest = ?").arg(tokenColumns), {digest});
    if (!q || !q->next()) {
        m_tokens.remove(digest);
        return std::nullopt;
    }
    const TokenRecord token = tokenFrom(*q);
    if (!m_postgres)
        m_tokens.insert(digest, {token, QDeadlineTimer(tokenKeptMs)});
    return token;
}

// Adds `bytes` to the reservation `id`, making it if needed, provided the owner's quota still
// holds. The sum already includes what this id reserved before, so `bytes` is the increase and not
// the new total. With a quota of 100, 60 in live shares and 20 reserved, another 20 fits (60 + 20
// + 20 <= 100) and 21 does not.
bool RecordStore::reserve(const QString& id, const QString& owner, qint64 bytes, qint64 quota, qint64 now)
{
    // Room left once this is added: shares alive and every reservation.
    const QString fits = QStringLiteral(
        "(SELECT COALESCE(SUM(size), 0) FROM shares WHERE owner = ? AND expires_at > ?)"
        " + (SELECT COALESCE(SUM(bytes), 0) FROM reservations WHERE owner = ?) + CAST(? AS BIGINT) <= CAST(? AS BIGINT)");
    // In the order of the question marks in `fits`. Both statements below put that condition last,
    // so these values follow their own.
    const QVariantList fitsValues{owner, now, owner, bytes, quota};
    // SQLite runs one writing statement at a time, reading after it has the
    // lock; PostgreSQL reads each statement's own snapshot, so reservers of
    // one owner queue on its token's row and each sees the last one's room.
    if (m_postgres && !begin())
        return false;
    // The row stays locked until the commit or rollback below, so the check and the write of one
    // reserver are finished before the next one reads.
    if (m_postgres && !exec(QStringLiteral("SELECT id FROM tokens WHERE id = ? FOR UPDATE"), {owner})) {
        rollback();
        return false;
    }
    // No row changed can mean two things: there is no such reservation yet, or there is no room.
    auto grown = exec(QStringLiteral("UPDATE reservations SET bytes = bytes + ?, touched_at = ? WHERE id = ? AND ")
                         + fits,
                     QVariantList{bytes, now, id} + fitsValues);
    bool ok = grown && grown->numRowsAffected() > 0;
    if (grown && !ok) {
        // Settles which it was. If the reservation exists, NOT EXISTS stops the insert and the
        // answer stays no; otherwise it is made, under the same room condition. The casts give
        // PostgreSQL the types of parameters that stand alone in a SELECT list.
        auto made = run(
                        QStringLiteral("INSERT INTO reservations (id, owner, bytes, touched_at) SELECT CAST(? AS TEXT), "
                                       "CAST(? AS TEXT), CAST(? AS BIGINT), CAST(? AS BIGINT) WHERE "
                                       "NOT EXISTS (SELECT 1 FROM reservations WHERE id = ?) AND ")
                            + fits,
                        QVariantList{id, owner, bytes, now, id} + fitsValues);
        ok = made && made->numRowsAffected() > 0;
    }
    if (m_postgres) {
        if (!ok) {
            rollback();
            return false;
        }
        return commit();
    }
    return ok;
}

// Keeps a reservation from being dropped by forgetReservationsBefore() while no bytes are being
// added to it.
void RecordStore::touchReservation(const QString& id, qint64 now)
{
    exec(QStringLiteral("UPDATE reservations SET touched_at = ? WHERE id = ?"), {now, id});
}

void RecordStore::releaseReservation(const QString& id)
{
    exec(QStringLiteral("DELETE FROM reservations WHERE id = ?"), {id});
}

// Frees the room held by reservations that were neither settled nor released. The cut-off must lie
// further back than the longest pause between two touches of an upload still running.
void RecordStore::forgetReservationsBefore(qint64 before)
{
    exec(QStringLiteral("DELETE FROM reservations WHERE touched_at < ?"), {before});
}

// Replaces a reservation by the finished share in one transaction, so reserve() never counts the
// bytes twice or misses them in between. A reservation that is already gone is no error, since the
// DELETE then simply matches nothing.
bool RecordStore::settleShare(const ShareRecord& share, const QString& reservationId)
{
    if (!begin())
        return false;
    if (!insertShare(share) || !exec(QStringLiteral("DELETE FROM reservations WHERE id = ?"), {reservationId})) {
        rollback();
        return false;
    }
    return commit();
}

// Recipients are stored in one column, one per line, so none may contain a line break; shareFrom()
// splits there again.
bool RecordStore::insertShare(const ShareRecord& s)
{
    return exec(QStringLiteral("INSERT INTO shares (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(shareColumns),
               {s.id, s.route, s.owner, s.fileName, s.size, s.passwordHash, s.expiresAt,
                text(s.recipients.join(QLatin1Char('\n'))), s.createdAt})
        .has_value();
}

// Expired shares are returned too until they are deleted, so a caller has to compare expiresAt
// itself.
std::optional<ShareRecord> RecordStore::shareById(const QString& id)
{
    auto q = exec(QStringLiteral("SELECT %1 FROM shares WHERE id = ?").arg(shareColumns), {id});
    if (!q || !q->next())
        return std::nullopt;
    return shareFrom(*q);
}

std::optional<ShareRecord> RecordStore::shareByRoute(const QString& route)
{
    auto q = exec(QStringLiteral("SELECT %1 FROM shares WHERE route = ?").arg(shareColumns), {route});
    if (!q || !q->next())
        return std::nullopt;
    return shareFrom(*q);
}

bool RecordStore::deleteShare(const QString& id)
{
    auto q = exec(QStringLiteral("DELETE FROM shares WHERE id = ?"), {id});
    // When two callers delete the same share, only the one that removed the row gets true.
    return q && q->numRowsAffected() > 0;
}

qint64 RecordStore::usedBytes(const QString& owner, qint64 now)
{
    // Reservations are not part of this sum, though reserve() counts them. A share expiring
    // exactly at `now` is no longer counted and is already listed by sharesExpiredBy(now).
    auto q = exec(QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM shares WHERE owner = ? AND expires_at > ?"),
                 {owner, now});
    return q && q->next() ? q->value(0).toLongLong() : 0;
}

QList<ShareRecord> RecordStore::sharesExpiredBy(qint64 now)
{
    QList<ShareRecord> found;
    if (auto q = exec(QStringLiteral("SELECT %1 FROM shares WHERE expires_at <= ?").arg(shareColumns), {now}))
        while (q->next())
            found.append(shareFrom(*q));
    return found;
}

void RecordStore::noteFailure(const QString& shareId, const QString& address, qint64 at)
{
    exec(QStringLiteral("INSERT INTO failures (share_id, address, at) VALUES (?, ?, ?)"), {shareId, address, at});
}

int RecordStore::failuresForShare(const QString& shareId, qint64 since)
{
    auto q = exec(QStringLiteral("SELECT COUNT(*) FROM failures WHERE share_id = ? AND at > ?"), {shareId, since});
    return q && q->next() ? q->value(0).toInt() : 0;
}

int RecordStore::failuresForAddress(const QString& address, qint64 since)
{
    auto q = exec(QStringLiteral("SELECT COUNT(*) FROM failures WHERE address = ? AND at > ?"), {address, since});
    return q && q->next() ? q->value(0).toInt() : 0;
}

void RecordStore::forgetFailuresBefore(qint64 before)
{
    exec(QStringLiteral("DELETE FROM failures WHERE at <= ?"), {before});
    // Mail counts are kept a day longer than failures, because the daily limit adds up the last 24
    // hours: even with `before` set to the present, the rows it needs remain.
    exec(QStringLiteral("DELETE FROM mail WHERE at <= ?"), {before - 86400000LL});
}

void RecordStore::noteMail(const QString& owner, int count, qint64 at)
{
    exec(QStringLiteral("INSERT INTO mail (owner, count, at) VALUES (?, ?, ?)"), {owner, count, at});
}

int RecordStore::mailSince(const QString& owner, qint64 since)
{
    // SUM over no rows is NULL, which COALESCE turns into 0. Each row carries a count of its own,
    // so the counts are added and not the rows.
    auto q = exec(QStringLiteral("SELECT COALESCE(SUM(count), 0) FROM mail WHERE owner = ? AND at > ?"),
                 {owner, since});
    return q && q->next() ? q->value(0).toInt() : 0;
}

bool RecordStore::insertSession(const SessionRecord& s)
{
    return exec(QStringLiteral("INSERT INTO sessions (%1) VALUES (?, ?, ?, ?, ?, ?, ?)").arg(sessionColumns),
               {s.id, s.route, s.owner, s.keyDigest, text(QString::fromUtf8(s.state)), s.lastSync, s.lastStatus})
        .has_value();
}

std::optional<SessionRecord> RecordStore::sessionById(const QString& id)
{
    auto q = exec(QStringLiteral("SELECT %1 FROM sessions WHERE id = ?").arg(sessionColumns), {id});
    if (!q || !q->next())
        return std::nullopt;
    return sessionFrom(*q);
}

std::optional<SessionRecord> RecordStore::sessionByRoute(const QString& route)
{
    auto q = exec(QStringLiteral("SELECT %1 FROM sessions WHERE route = ?").arg(sessionColumns), {route});
    if (!q || !q->next())
        return std::nullopt;
    return sessionFrom(*q);
}

// Stores the desktop's state and hands out its waiting commands, or does neither and returns
// nullopt. `session` should be freshly read, since its state and lastSync decide whether anything
// is written.
std::optional<QList<QByteArray>> RecordStore::sync(const SessionRecord& session, const QByteArray& state, qint64 at)
{
    // One transaction, and no row written for a state the session shows
    // already: most syncs of an idle desktop then change nothing.
    if (!begin())
        return std::nullopt;
    // An unchanged state still renews last_sync, but only once lastSyncStepMs has passed. The
    // column can therefore lag behind the latest sync by nearly that long, which the limit given
    // to endSessionsIdleSince() has to allow for.
    const bool write = state != session.state || at - session.lastSync >= lastSyncStepMs;
    std::optional<QList<QByteArray>> commands;
    // The previous batch is cleared before takeWaiting() writes the new one to the same table; the
    // other way round would delete the new batch.
    if (exec(QStringLiteral("DELETE FROM delivered WHERE session_id = ?"), {session.id})
        && (!write
            || exec(QStringLiteral("UPDATE sessions SET state = ?, last_sync = ? WHERE id = ?"),
                    {QString::fromUtf8(state), at, session.id})))
        commands = takeWaiting(session.id);
    if (!commands || !commit()) {
        // Undoing the deletion puts the commands back among the waiting ones for the next sync.
        rollback();
        return std::nullopt;
    }
    return commands;
}

// Unlike sync(), writes the state each time and leaves waiting commands where they are. False when
// the session does not exist or the update failed.
bool RecordStore::storeState(const QString& id, const QByteArray& state, qint64 at)
{
    exec(QStringLiteral("DELETE FROM delivered WHERE session_id = ?"), {id});
    auto q = exec(QStringLiteral("UPDATE sessions SET state = ?, last_sync = ? WHERE id = ?"),
                 {QString::fromUtf8(state), at, id});
    return q && q->numRowsAffected() > 0;
}

void RecordStore::noteStatus(const QString& id, qint64 at)
{
    exec(QStringLiteral("UPDATE sessions SET last_status = ? WHERE id = ?"), {at, id});
}

bool RecordStore::deleteSession(const QString& id)
{
    // The tables have no foreign keys, so a session's commands must be removed by hand. The result
    // speaks only of the session's own row.
    exec(QStringLiteral("DELETE FROM commands WHERE session_id = ?"), {id});
    exec(QStringLiteral("DELETE FROM delivered WHERE session_id = ?"), {id});
    auto q = exec(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {id});
    return q && q->numRowsAffected() > 0;
}

int RecordStore::endSessionsIdleSince(qint64 before)
{
    // Both subqueries find their sessions through the sessions table, so that table has to be
    // cleared last; otherwise the commands would stay behind with no owner.
    exec(QStringLiteral("DELETE FROM commands WHERE session_id IN (SELECT id FROM sessions WHERE last_sync < ?)"),
        {before});
    exec(QStringLiteral("DELETE FROM delivered WHERE session_id IN (SELECT id FROM sessions WHERE last_sync < ?)"),
         {before});
    auto q = exec(QStringLiteral("DELETE FROM sessions WHERE last_sync < ?"), {before});
    return q ? q->numRowsAffected() : 0;
}

bool RecordStore::appendCommand(const QString& sessionId, const QByteArray& command)
{
    return exec(QStringLiteral("INSERT INTO commands (session_id, body) VALUES (?, ?)"),
               {sessionId, QString::fromUtf8(command)})
        .has_value();
}

// A failed query looks the same as no commands waiting; sync() calls takeWaiting() directly to
// tell the two apart.
QList<QByteArray> RecordStore::takeCommands(const QString& sessionId)
{
    return takeWaiting(sessionId).value_or(QList<QByteArray>());
}

// Moves a session's commands from waiting to delivered and returns them oldest first. The copies
// in `delivered` let pendingCommands() go on showing them until the next sync() or storeState()
// clears them.
std::optional<QList<QByteArray>> RecordStore::takeWaiting(const QString& sessionId)
{
    // Removed and read in one statement, so two syncs never both hand one out.
    auto q = exec(QStringLiteral("DELETE FROM commands WHERE session_id = ? RETURNING seq, body"), {sessionId});
    if (!q)
        return std::nullopt;
    QList<std::pair<qint64, QByteArray>> taken;
    while (q->next())
        taken.append({q->value(0).toLongLong(), q->value(1).toString().toUtf8()});
    // RETURNING promises no order, and commands must go out in the order they were appended.
    std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QByteArray> commands;
    bool kept = true;
    for (auto& [seq, body] : taken) {
        // The insert stands before the &&, so it is tried for every command even after an earlier
        // one failed.
        kept = exec(QStringLiteral("INSERT INTO delivered (seq, session_id, body) VALUES (?, ?, ?)"),
                    {seq, sessionId, QString::fromUtf8(body)})
                   .has_value()
            && kept;
        commands.append(std::move(body));
    }
    // Outside a transaction the commands are gone and go out regardless.
    if (!kept && m_transaction)
        return std::nullopt;
    return commands;
}

// Commands already handed out come first, then those still waiting, so the list runs from oldest
// to newest.
QList<QByteArray> RecordStore::pendingCommands(const QString& sessionId)
{
    QList<QByteArray> commands;
    if (auto q = exec(QStringLiteral("SELECT body FROM delivered WHERE session_id = ? ORDER BY seq"), {sessionId}))
        while (q->next())
            commands.append(q->value(0).toString().toUtf8());
    if (auto q = exec(QStringLiteral("SELECT body FROM commands WHERE session_id = ? ORDER BY seq"), {sessionId}))
        while (q->next())
            commands.append(q->value(0).toString().toUtf8());
    return commands;
}

bool RecordStore::listen(const QString& channel)
{
    if (!m_postgres)
        return false;
    // Remembered even if subscribing fails now, because reconnect() subscribes to each channel in
    // this list on a new connection.
    if (!m_channels.contains(channel))
        m_channels.append(channel);
    return m_db.driver()->subscribeToNotification(channel);
}

void RecordStore::notify(const QString& channel, const QString& payload)
{
    // The function is used because a NOTIFY statement takes no bound values. Inside a transaction
    // PostgreSQL sends the notification only at the commit. With SQLite this does nothing.
    if (m_postgres)
        exec(QStringLiteral("SELECT pg_notify(?, ?)"), {channel, payload});
}

// Lets one PostgreSQL instance at a time do the sweep; with SQLite the answer is always yes.
bool RecordStore::tryLockSweep()
{
    if (!m_postgres)
        return true;
    // Returns at once instead of waiting. The lock is held until this connection ends, so the
    // instance that got it keeps getting true, and another can take over once it is gone.
    auto q = exec(QStringLiteral("SELECT pg_try_advisory_lock(7413002)"));
    return q && q->next() && q->value(0).toBool();
}
