#pragma once

#include "Foundation/KeyedListModel.h"
#include "Hub/HubServer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <optional>

class HubListener;
class MixerEngine;
class NetworkInterfaces;
class Preferences;

// The program's presence on the local network: a TCP listener on port 18787
// (or a port the system picks when that one is taken) serving the phone
// page, the mixer API and Wi-Fi share links; the address a phone on the same
// network can reach; the list of share links. Main thread only; the listener
// lives on the thread "app.tessermoor.local-hub", its connections are taken
// and answered on the server's reader threads, which see the mixer and the
// share links only as the hub last published them.
class LocalHub : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QUrl baseURL READ baseURLValue NOTIFY baseURLChanged)
    Q_PROPERTY(QString phoneURL READ phoneURLText NOTIFY baseURLChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    // The Wi-Fi share links for views, one row per link keyed by id.
    Q_PROPERTY(KeyedListModelBase* shareLinks READ shareLinkModel CONSTANT)

public:
    // One Wi-Fi share link.
    struct ShareLink {
        QString id; // the token
        QString fileName;
        QString token;
        QUrl url;
        QDateTime createdAt;

        bool operator==(const ShareLink&) const = default;
    };

    static constexpr quint16 preferredPort = 18787;
    static constexpr int maxShareLinks = 20;
    static constexpr char pairingKeyPreference[] = "hubPairingKey";

    LocalHub(NetworkInterfaces& interfaces, Preferences& preferences, QObject* parent = nullptr,
             HubServer::Limits limits = {});
    ~LocalHub() override;

    void attach(MixerEngine* engine);
    // Starts the listener unless there is one already.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // A link for the file at `filePath`, shown as `displayName`; nothing
    // while the listener is not ready.
    std::optional<ShareLink> share(const QString& filePath, const QString& displayName);
    Q_INVOKABLE void revokeShare(const QString& id);

    bool isRunning() const { return m_isRunning; }
    const std::optional<QUrl>& baseURL() const { return m_baseURL; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const QList<ShareLink>& shareLinks() const { return m_shareLinks; }
    KeyedListModel<ShareLink>* shareLinkModel() const { return m_shareLinkModel; }
    // The key the phone page sends with every API request (128 random bits,
    // kept in the preferences so a phone's bookmark survives restarts).
    const QString& pairingKey() const { return m_pairingKey; }
    // The address to open on the phone: the base URL with the key in its
    // fragment, which browsers never send to a server.
    std::optional<QString> phoneURL() const;

    HubServer& server() { return m_server; }

    // The address of the interface a phone on the same network most likely
    // reaches, by the platform's interface ranks; nothing if there is none.
    static std::optional<QString> lanIPv4(const NetworkInterfaces& interfaces);
    // 12 secure random bytes in Base64 without "+", "/" and "=".
    static QString randomToken();

Q_SIGNALS:
    void isRunningChanged();
    void baseURLChanged();
    void lastErrorChanged();
    void shareLinksChanged();

private:
    bool open(quint16 port, std::optional<quint16> preferred);
    void startEphemeral();
    void cancelListener();
    void listenerReady(HubListener* listener, quint16 port);
    void listenerFailed(HubListener* listener, const QString& error);
    QUrl makeBaseURL(quint16 port) const;
    void setRunning(bool running);
    void setBaseURL(std::optional<QUrl> url);
    void setLastError(std::optional<QString> error);
    void setShareLinks(QList<ShareLink> links);
    void publishShareFiles() { m_server.setShareFiles(m_shareFiles); }

    QUrl baseURLValue() const { return m_baseURL.value_or(QUrl()); }
    QString phoneURLText() const { return phoneURL().value_or(QString()); }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }

    NetworkInterfaces& m_interfaces;
    QString m_pairingKey;
    bool m_isRunning = false;
    std::optional<QUrl> m_baseURL;
    std::optional<QString> m_lastError;
    QList<ShareLink> m_shareLinks;
    KeyedListModel<ShareLink>* m_shareLinkModel;
    QHash<QString, QString> m_shareFiles;
    QPointer<MixerEngine> m_engine;
    HubServer m_server;
    QThread m_queue;
    HubListener* m_listener = nullptr;
    std::optional<quint16> m_listenerPreferredPort;
};
