#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the service keeps, as plain records. Times are milliseconds since
// 1970-01-01 UTC.

struct TokenRecord {
    QString id; // owner of the token's shares and sessions
    QString name;
    QString digest; // SHA-256 of the token; the token itself is never kept
    qint64 quota = 0;
    bool revoked = false;
    qint64 createdAt = 0;
    bool operator==(const TokenRecord&) const = default;
};

struct ShareRecord {
    QString id;
    QString route; // the link's random path piece; never equal to id
    QString owner; // TokenRecord::id
    QString fileName; // as the uploader named it, kept only for the download's name
    qint64 size = 0;
    QString passwordHash; // Argon2id
    qint64 expiresAt = 0;
    QStringList recipients;
    qint64 createdAt = 0;
    bool operator==(const ShareRecord&) const = default;
};

struct SessionRecord {
    QString id;
    QString route;
    QString owner;
    QString keyDigest; // SHA-256 of the phone's pairing key
    QByteArray state; // the desktop's last pushed state, compact JSON; empty before the first
    qint64 lastSync = 0;
    qint64 lastStatus = 0; // when a phone last asked for the status
    bool operator==(const SessionRecord&) const = default;
};
