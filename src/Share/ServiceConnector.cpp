#include "Share/ServiceConnector.h"

#include "Foundation/Logging.h"
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {

bool loopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

ServiceConnector::ServiceConnector(CloudShare& share, Preferences& preferences, QObject* parent)
    : QObject(parent)
    , m_share(share)
    , m_preferences(preferences)
{
}

ServiceConnector::~ServiceConnector()
{
    if (m_pending)
        m_pending->abort();
}

bool ServiceConnector::configured() const
{
    return !m_share.configurationProblem(CloudShare::notConfiguredText).has_value();
}

QUrl ServiceConnector::serviceBase(const QString& address, QString* problem)
{
    QString text = address.trimmed();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        || !url.query().isEmpty() || !url.fragment().isEmpty() || !url.userInfo().isEmpty()) {
        *problem = QStringLiteral("Enter the server's address, such as https://share.example.org.");
        return {};
    }
    if (scheme == QLatin1String("http") && !loopbackHost(url.host())) {
        *problem = QStringLiteral("Use an https address: over plain http your token would cross the network "
                                  "unprotected (plain http is only for this computer).");
        return {};
    }
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

void ServiceConnector::connectTo(const QString& address, const QString& token)
{
    if (m_pending) {
        m_pending->disconnect(this);
        m_pending->abort();
        m_pending->deleteLater();
    }
    QString problem;
    const QUrl base = serviceBase(address, &problem);
    const QString secret = token.trimmed();
    if (base.isEmpty())
        return setError(problem), emit checkingChanged();
    if (secret.isEmpty())
        return setError(QStringLiteral("Enter the token your server gave you.")), emit checkingChanged();
    setError({});
    QNetworkRequest request(base.resolved(QUrl(QLatin1String(accountPath))));
    request.setRawHeader(CloudShare::uploadSecretHeader, secret.toUtf8());
    request.setTransferTimeout(timeoutMs);
    // A redirect would carry the token to an address nobody checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    m_pending = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, base, secret] { finish(reply, base, secret); });
    emit checkingChanged();
}

void ServiceConnector::finish(QNetworkReply* reply, const QUrl& base, const QString& token)
{
    reply->deleteLater();
    m_pending.clear();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject account = QJsonDocument::fromJson(reply->readAll()).object();
    if (status == 401) {
        setError(QStringLiteral("The server did not accept this token."));
    } else if (status / 100 == 2 && account.value(QLatin1String("used")).isDouble()
               && account.value(QLatin1String("quota")).isDouble()) {
        const bool was = configured();
        m_preferences.setValue(CloudShare::baseKey, base.toString());
        m_preferences.setValue(CloudShare::secretKey, token);
        qCInfo(lcHub) << "connected to a share server";
        if (configured() != was)
            emit configuredChanged();
        emit checkingChanged();
        emit connected();
        return;
    } else if (status != 0) {
        setError(QStringLiteral("The server answered %1: is this the address of a Tessermoor share server?").arg(status));
    } else {
        setError(QStringLiteral("Could not reach the server: %1").arg(reply->errorString()));
    }
    emit checkingChanged();
}

void ServiceConnector::setError(const QString& error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}
