#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class CloudShare;
class Preferences;
class QNetworkReply;

// Connects the program to a share server of the user's own: checks an
// address and a token against the service's account route and, once it
// answers, keeps them as the service address and upload secret that
// worldwide links and the companion relay use. Plain http is accepted only
// for this computer, so the token never crosses a network in clear.
// Main thread only.
class ServiceConnector : public QObject {
    Q_OBJECT
    // Whether requests may go out: there is a secret, and an address it may travel to.
    Q_PROPERTY(bool configured READ configured NOTIFY configuredChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static constexpr int timeoutMs = 20000;
    static constexpr char accountPath[] = "api/account";

    ServiceConnector(CloudShare& share, Preferences& preferences, QObject* parent = nullptr);
    ~ServiceConnector() override;

    bool configured() const;
    bool checking() const { return !m_pending.isNull(); }
    QString error() const { return m_error; }

    // Checks the address and token, then keeps them; `connected` follows on
    // success, `error` says why not otherwise. A check under way is dropped.
    Q_INVOKABLE void connectTo(const QString& address, const QString& token);
    // The address as typed ("share.example.org", "http://localhost:8080")
    // made a service base (with "https://" when no scheme is given and a
    // trailing "/"), or the sentence that says why it cannot be one.
    static QUrl serviceBase(const QString& address, QString* problem);

Q_SIGNALS:
    void configuredChanged();
    void checkingChanged();
    void errorChanged();
    void connected();

private:
    void finish(QNetworkReply* reply, const QUrl& base, const QString& token);
    void setError(const QString& error);

    CloudShare& m_share;
    Preferences& m_preferences;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_pending;
    QString m_error;
};
