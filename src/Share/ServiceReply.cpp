/*
 * Turns a network reply into a plain value that callers can query without touching the network
 * object again. An answer with an HTTP status is kept as status and parsed body, and a failure
 * without one as error text. The typed readers then yield nothing for a missing or unsuitable
 * value.
 */
#include "Share/ServiceReply.h"

#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>

ServiceReply ServiceReply::from(QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    ServiceReply result;
    // Qt also reports statuses such as 404 as errors, so the missing status, not the error alone,
    // marks a transport failure; a 404 keeps its body.
    if (!status.isValid() && reply.error() != QNetworkReply::NoError)
        result.transportError = reply.errorString();
    else
        result = fromHttp(status.toInt(), reply.readAll());
    result.networkError = reply.error();
    return result;
}

ServiceReply ServiceReply::fromHttp(int status, const QByteArray& body)
{
    ServiceReply result;
    result.status = status;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        result.object = document.object();
    return result;
}

std::optional<QString> ServiceReply::string(const QString& key) const
{
    if (!object || !object->value(key).isString())
        return std::nullopt;
    return object->value(key).toString();
}

std::optional<QUrl> ServiceReply::url(const QString& key) const
{
    const std::optional<QString> text = string(key);
    if (!text)
        return std::nullopt;
    // A value such as "/s/abc" parses but has no scheme, so the check below drops it.
    const QUrl parsed(*text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative())
        return std::nullopt;
    return parsed;
}

QString ServiceReply::summary() const
{
    if (!transportError)
        return QStringLiteral("HTTP %1").arg(status);
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(networkError);
    return QStringLiteral("no reply (%1)").arg(QLatin1String(name ? name : "unknown error"));
}

void detachPendingReplies(QNetworkAccessManager& network, QObject* client)
{
    for (QNetworkReply* reply : network.findChildren<QNetworkReply*>())
        reply->disconnect(client);
}
