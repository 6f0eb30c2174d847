#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <utility>

// AWS Signature Version 4, as an object store checks it: the request's
// canonical form, the string to sign and the Authorization header.
namespace SigV4 {

struct Credentials {
    QByteArray accessKeyId;
    QByteArray secretAccessKey;
    QByteArray sessionToken; // empty for long-term keys
};

struct Request {
    QByteArray method;
    QByteArray path; // as sent: already percent-encoded, "/" when empty
    QList<std::pair<QByteArray, QByteArray>> query; // decoded names and values
    QList<std::pair<QByteArray, QByteArray>> headers; // all of them are signed
    QByteArray payloadHash; // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

struct Scope {
    QDateTime time; // UTC
    QByteArray region;
    QByteArray service;
};

// RFC 3986 percent-encoding of everything but the unreserved characters;
// `keepSlash` leaves "/" alone, for paths.
QByteArray uriEncode(const QByteArray& bytes, bool keepSlash);
QByteArray canonicalRequest(const Request& request);
QByteArray stringToSign(const Request& request, const Scope& scope);
QByteArray authorization(const Request& request, const Scope& scope, const Credentials& credentials);
QByteArray amzDate(const QDateTime& time); // 20150830T123600Z
QByteArray sha256Hex(const QByteArray& bytes);

} // namespace SigV4
