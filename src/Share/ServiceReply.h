#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// What came back from the web service for one request.
struct ServiceReply {
    // The platform's description of the failure when no HTTP reply arrived.
    std::optional<QString> transportError;
    int status = 0; // 0 when the reply is not HTTP
    std::optional<QJsonObject> object; // the body, when it is a JSON object
    int networkError = 0; // QNetworkReply::NetworkError

    // What went wrong, for the log: the HTTP status or the network error's
    // name. Never the platform's text, which may quote the request's address.
    QString summary() const;

    static ServiceReply from(QNetworkReply& reply);
    // An HTTP reply with this status and body.
    static ServiceReply fromHttp(int status, const QByteArray& body);

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // The value of `key` when it is a string.
    std::optional<QString> string(const QString& key) const;
    // The value of `key` when it is a string holding an absolute URL.
    std::optional<QUrl> url(const QString& key) const;
};

// Cuts the requests still under way on `network` off from `client`, for a
// client going away: their ends, when the manager aborts them, reach none
// of its half-destroyed state.
void detachPendingReplies(QNetworkAccessManager& network, QObject* client);
