#pragma once

#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

// Plain requests to a web service, waited for; what the tests read back.
struct HttpAnswer {
    int status = 0; // 0: no HTTP answer (reset, refused)
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

class ServiceClient {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // A request under way; `finish` waits for its answer.
    QNetworkReply* start(const QByteArray& method, const QUrl& url, const Headers& headers = {},
                         const QByteArray& body = {})
    {
        QNetworkRequest request(url);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        return m_network.sendCustomRequest(request, method, body);
    }

    HttpAnswer send(const QByteArray& method, const QUrl& url, const Headers& headers = {},
                    const QByteArray& body = {})
    {
        return finish(start(method, url, headers, body));
    }

    static HttpAnswer finish(QNetworkReply* reply)
    {
        QEventLoop loop;
        if (!reply->isFinished())
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A guard against a service that never answers, not a measure of speed.
        QTimer::singleShot(60000, reply, &QNetworkReply::abort);
        if (!reply->isFinished())
            loop.exec();
        HttpAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            answer.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return answer;
    }

    // The upload form exactly as the desktop client writes it.
    static QByteArray uploadForm(const QByteArray& boundary, const QByteArray& password, int days,
                                 const QByteArray& fileName, const QByteArray& bytes, const QByteArray& emails = {})
    {
        const auto field = [&](const QByteArray& name, const QByteArray& value) {
            return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        };
        QByteArray body = field("password", password) + field("days", QByteArray::number(days)) + field("tier", "paid")
            + field("account", "test-account");
        if (!emails.trimmed().isEmpty())
            body += field("emails", emails);
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName
            + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        return body;
    }

    HttpAnswer upload(const QUrl& base, const QByteArray& token, const QByteArray& bytes, int days = 7,
                      const QByteArray& password = "pass1234", const QByteArray& fileName = "notes.txt",
                      const QByteArray& emails = {})
    {
        const QByteArray boundary = "TM-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        return send("POST", base.resolved(QUrl(QStringLiteral("api/share/upload"))),
                    {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"x-tessermoor-upload", token},
                     {"x-tessermoor-tier", "paid"}},
                    uploadForm(boundary, password, days, fileName, bytes, emails));
    }

    HttpAnswer api(const QByteArray& method, const QUrl& base, const QString& path, const QByteArray& token,
                   const QByteArray& body = {})
    {
        Headers headers{{"x-tessermoor-upload", token}};
        if (!body.isEmpty())
            headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        return send(method, base.resolved(QUrl(path)), headers, body);
    }

    // The link page's form, sent as a browser sends it.
    HttpAnswer unlock(const QString& link, const QByteArray& password)
    {
        return send("POST", QUrl(link), {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "password=" + password.toPercentEncoding());
    }

    // The phone page's API beside a session's public URL.
    HttpAnswer phone(const QByteArray& method, const QString& sessionUrl, const QString& call, const QByteArray& body = {},
                     std::optional<QByteArray> key = std::nullopt)
    {
        const QUrl url(sessionUrl);
        const QByteArray givenKey = key.value_or(url.fragment().section(QLatin1Char('='), 1).toLatin1());
        QUrl target = url.adjusted(QUrl::RemoveFragment);
        target.setPath(target.path() + QStringLiteral("/api/") + call);
        Headers headers{{"X-Tessermoor-Key", givenKey}};
        if (!body.isEmpty())
            headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
        return send(method, target, headers, body);
    }

private:
    QNetworkAccessManager m_network;
};
