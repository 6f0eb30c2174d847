/*
 * Signs a request with AWS Signature Version 4. authorization derives a key from the secret and
 * uses it to sign the result of stringToSign, which contains a hash of canonicalRequest. The
 * header block and the SignedHeaders list both come from sortedHeaders, so they agree. Nothing is
 * sent from here: the caller must send the request exactly as described, and whatever is to be
 * signed, a session token included, has to be among its headers.
 */
#include "server/SigV4.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace SigV4 {
namespace {

const QByteArray algorithm = "AWS4-HMAC-SHA256";

QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    // Qt takes the message first and the key second; swapped arguments would still compile. The
    // result is raw bytes, as the next key derivation step needs.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Header values are trimmed, and runs of spaces inside them made one.
QByteArray canonicalValue(const QByteArray& value)
{
    return value.simplified();
}

QByteArray scopeText(const Scope& scope)
{
    // The day is taken in UTC, as in amzDate and the signing key. For 00:30 on 31 August at UTC+2
    // it is 20150830; a local date would contradict the timestamp.
    return scope.time.toUTC().toString(QStringLiteral("yyyyMMdd")).toLatin1() + '/' + scope.region + '/'
        + scope.service + "/aws4_request";
}

QList<std::pair<QByteArray, QByteArray>> sortedHeaders(const Request& request)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (const auto& [name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == lower; });
        if (same != headers.end())
            same->second += ',' + canonicalValue(value); // repeated names are joined in order
        else
            headers.append({lower, canonicalValue(value)});
    }
    // Sorted after the joining: "X-A: 1" and "x-a: 2" have become one "x-a:1,2", so names are
    // unique and the order is definite.
    std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return headers;
}

QByteArray signedHeaders(const QList<std::pair<QByteArray, QByteArray>>& sorted)
{
    QByteArrayList names;
    for (const auto& header : sorted)
        names.append(header.first);
    return names.join(';');
}

} // namespace

QByteArray uriEncode(const QByteArray& bytes, bool keepSlash)
{
    // "a b/c" becomes "a%20b%2Fc", or "a%20b/c" with keepSlash.
    return bytes.toPercentEncoding(keepSlash ? QByteArray("/") : QByteArray(), QByteArray());
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray amzDate(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray canonicalRequest(const Request& request)
{
    QList<std::pair<QByteArray, QByteArray>> query;
    // Encoded before sorting, because the order is that of the encoded text. ("b", "2") and ("a",
    // "x y") give "a=x%20y&b=2".
    for (const auto& [name, value] : request.query)
        query.append({uriEncode(name, false), uriEncode(value, false)});
    std::sort(query.begin(), query.end()); // by encoded name, then value
    QByteArrayList pairs;
    for (const auto& [name, value] : query)
        pairs.append(name + '=' + value);

    const auto headers = sortedHeaders(request);
    QByteArray headerLines;
    for (const auto& [name, value] : headers)
        headerLines += name + ':' + value + '\n';

    // Each header line already ends in a newline, so the one added after them makes the required
    // blank line. Without a query its line stays, empty.
    return request.method + '\n' + (request.path.isEmpty() ? QByteArray("/") : request.path) + '\n'
        + pairs.join('&') + '\n' + headerLines + '\n' + signedHeaders(headers) + '\n' + request.payloadHash;
}

QByteArray stringToSign(const Request& request, const Scope& scope)
{
    return algorithm + '\n' + amzDate(scope.time) + '\n' + scopeText(scope) + '\n'
        + sha256Hex(canonicalRequest(request));
}

QByteArray authorization(const Request& request, const Scope& scope, const Credentials& credentials)
{
    const QByteArray day = scope.time.toUTC().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    // Each step's result is the key of the next, which ties the signature to one day, region and
    // service.
    QByteArray key = hmac("AWS4" + credentials.secretAccessKey, day);
    key = hmac(key, scope.region);
    key = hmac(key, scope.service);
    key = hmac(key, "aws4_request");
    const QByteArray signature = hmac(key, stringToSign(request, scope)).toHex();
    return algorithm + " Credential=" + credentials.accessKeyId + '/' + scopeText(scope)
        + ", SignedHeaders=" + signedHeaders(sortedHeaders(request)) + ", Signature=" + signature;
}

} // namespace SigV4
