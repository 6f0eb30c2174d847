#pragma once

#include "server/Records.h"

#include <QObject>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QString>

#include <optional>

// The service's records in SQL: SQLite in WAL mode for one machine,
// PostgreSQL for many. Every call runs one statement (or one transaction)
// and reports failure by its result; nothing here throws or aborts on a bad
// database. One store per thread.
class RecordStore : public QObject {
    Q_OBJECT

public:
    // `location` is a "postgresql://user@host/db" address, or the path of a
    // SQLite file. `error` says why when the result is null.
    static std::unique_ptr<RecordStore> open(const QString& location, QString* error);
    ~RecordStore() override;

    bool isPostgres() const { return m_postgres; }
    // PostgreSQL: the connection was lost and could not be made again.
    // A statement that finds its connection gone opens a new one (and
    // listens again) and runs once more; reachable() tries, at most once
    // every reconnectIntervalMs, while the database is down.
    bool down() const { return m_down; }
    bool reachable();
    static constexpr int reconnectIntervalMs = 500;

    // Tokens. Adding fails when an unrevoked token already has the name.
    bool addToken(const TokenRecord& token);
    QList<TokenRecord> tokens();
    // Revokes the live token of that name; false when there is none.
    bool revokeToken(const QString& name);
    // SQLite: a token found is kept for tokenKeptMs; a revocation through
    // this store is seen at once, one through another (the command line)
    // within that time.
    std::optional<TokenRecord> tokenByDigest(const QString& digest);
    static constexpr int tokenKeptMs = 500;

    // Room for uploads still arriving, so instances on one database cannot
    // together pass a token's quota. Reserving adds `bytes` to the
    // reservation `id` (made on first use) only when the owner's live
    // shares and all its reservations stay within `quota`, in one
    // statement serialized per owner; false when they would not (or the
    // database failed).
    bool reserve(const QString& id, const QString& owner, qint64 bytes, qint64 quota, qint64 now);
    // Marks a reservation still in use; ones not marked since `before`
    // belong to uploads whose instance went and are removed.
    void touchReservation(const QString& id, qint64 now);
    void releaseReservation(const QString& id);
    void forgetReservationsBefore(qint64 before);

    // Shares.
    bool insertShare(const ShareRecord& share);
    // Inserts the share and drops the reservation that made room for it,
    // in one transaction.
    bool settleShare(const ShareRecord& share, const QString& reservationId);
    std::optional<ShareRecord> shareById(const QString& id);
    std::optional<ShareRecord> shareByRoute(const QString& route);
    bool deleteShare(const QString& id);
    // Bytes of the owner's shares that have not expired at `now`.
    qint64 usedBytes(const QString& owner, qint64 now);
    QList<ShareRecord> sharesExpiredBy(qint64 now);

    // Wrong passwords, by share and by address, for the attempts limit.
    void noteFailure(const QString& shareId, const QString& address, qint64 at);
    int failuresForShare(const QString& shareId, qint64 since);
    int failuresForAddress(const QString& address, qint64 since);
    void forgetFailuresBefore(qint64 before);

    // Mail sent per owner, for the daily limit.
    void noteMail(const QString& owner, int count, qint64 at);
    int mailSince(const QString& owner, qint64 since);

    // Relay sessions and the commands waiting for their desktop.
    bool insertSession(const SessionRecord& session);
    std::optional<SessionRecord> sessionById(const QString& id);
    std::optional<SessionRecord> sessionByRoute(const QString& route);
    bool storeState(const QString& id, const QByteArray& state, qint64 at);
    // A desktop's sync, in one transaction: its state kept (with the time,
    // at most every lastSyncStepMs while the state stays the same), the
    // delivered commands forgotten (see takeCommands) and the waiting ones
    // taken. Null when the transaction failed and nothing changed.
    std::optional<QList<QByteArray>> sync(const SessionRecord& session, const QByteArray& state, qint64 at);
    static constexpr qint64 lastSyncStepMs = 1000;
    void noteStatus(const QString& id, qint64 at);
    bool deleteSession(const QString& id);
    // Ends the sessions that have not synced since `before`; how many.
    int endSessionsIdleSince(qint64 before);
    bool appendCommand(const QString& sessionId, const QByteArray& command);
    // The commands waiting, oldest first, removed as they are handed out.
    // They are kept aside as delivered until the desktop's next state
    // (storeState), which is the first to show them applied.
    QList<QByteArray> takeCommands(const QString& sessionId);
    // The commands the last pushed state does not show yet, oldest first:
    // the delivered ones, then those waiting.
    QList<QByteArray> pendingCommands(const QString& sessionId);

    // PostgreSQL: asks to hear `channel`'s notifications (see notified);
    // sends one. Both do nothing on SQLite.
    bool listen(const QString& channel);
    void notify(const QString& channel, const QString& payload);
    // PostgreSQL: a session-level advisory lock for the expiry sweep; true
    // when this instance holds it. Always true on SQLite.
    bool tryLockSweep();

    // What a statement gave: its rows, read to the end, and how many rows
    // it changed.
    struct Rows {
        QList<QVariantList> rows;
        int affected = 0;
        qsizetype at = -1;
        bool next() { return ++at < rows.size(); }
        QVariant value(int column) const { return rows.at(at).value(column); }
        int numRowsAffected() const { return affected; }
    };

signals:
    void notified(const QString& channel, const QString& payload);

private:
    RecordStore(QSqlDatabase database, bool postgres);
    bool createSchema();
    // Runs `sql` with its positional values, once; exec also once more on
    // a new connection when the old one went.
    std::optional<Rows> run(const QString& sql, const QVariantList& values = {});
    std::optional<Rows> exec(const QString& sql, const QVariantList& values = {});
    bool begin();
    bool commit();
    void rollback();
    bool reconnect();
    // takeCommands, null when a statement failed.
    std::optional<QList<QByteArray>> takeWaiting(const QString& sessionId);

    QSqlDatabase m_db;
    QString m_connection;
    bool m_postgres = false;
    bool m_transaction = false;
    bool m_down = false;
    QElapsedTimer m_lastAttempt;
    QStringList m_channels; // listened to
    QHash<QString, QSqlQuery> m_prepared; // by their text
    struct KeptToken {
        TokenRecord token;
        QDeadlineTimer fresh;
    };
    QHash<QString, KeptToken> m_tokens; // by digest
};
