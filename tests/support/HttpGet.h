#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

// The body a GET of `url` answers with; empty when it fails or takes more
// than 15 s.
inline QByteArray httpGet(const QString& url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000) || reply->error() != QNetworkReply::NoError)
        return {};
    return reply->readAll();
}
