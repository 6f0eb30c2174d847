#pragma once

#include "Hub/CompanionMixer.h"
#include "Share/ServiceConnector.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CloudShare;
class MixerEngine;
struct ServiceReply;

// Publishes the mixer to a phone anywhere through the web service's relay:
// opens a session (whose public URL the phone opens), then every 0.22 s
// pushes the mixer state and applies the commands the phone left since.
// A session that could not be opened is tried again by itself, waiting
// longer each time (2 s, 4 s, … 30 s), and at once when the network comes
// back. Uses the service address and upload secret of CloudShare. Main
// thread only.
class CompanionRelay : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLive READ isLive NOTIFY isLiveChanged)
    Q_PROPERTY(QUrl publicURL READ publicURLForView NOTIFY publicURLChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString sessionID READ sessionIDText NOTIFY sessionIDChanged)
    // A request for a session is on its way.
    Q_PROPERTY(bool trying READ trying NOTIFY tryingChanged)
    // The share service's ServiceConnector, for the view's connect form.
    Q_PROPERTY(ServiceConnector* connector READ connector CONSTANT)

public:
    static constexpr int pollIntervalMs = 220;
    static inline const QString notConfiguredText = QStringLiteral("Companion is not configured on this build.");

    struct Timing {
        // The waits before each new try after failed ones; the last repeats.
        std::vector<int> retryDelaysMs{2000, 4000, 8000, 16000, 30000};
    };

    explicit CompanionRelay(CloudShare& share, QObject* parent = nullptr);
    // Tests choose shorter waits.
    CompanionRelay(CloudShare& share, Timing timing, QObject* parent = nullptr);
    ~CompanionRelay() override;

    void setEngine(MixerEngine* engine);
    void setMixer(std::unique_ptr<CompanionMixer> mixer) { m_mixer = std::move(mixer); }

    Q_INVOKABLE void start();
    void stop();
    // The network is back: a try that waits for its time goes at once.
    Q_INVOKABLE void retryNow();
    // The wait before the next try after `failures` failed ones in a row.
    static int retryDelayMs(const Timing& timing, int failures);
    // `done` runs once the attempt has finished, whatever its outcome.
    void ensureSession(std::function<void()> done = {});
    void startPolling();
    void sync();

    // One command the phone left: its "type" ("volume" or "mute") says
    // which, the rest is CompanionMixer::apply's.
    static void apply(const QJsonObject& command, CompanionMixer& mixer);
    // The commands a successful sync reply carries: its "commands" array,
    // or none unless that is an array of objects.
    static QList<QJsonObject> commands(const ServiceReply& reply);

    ServiceConnector* connector() const;
    bool isLive() const { return m_isLive; }
    const std::optional<QUrl>& publicURL() const { return m_publicURL; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& sessionID() const { return m_sessionID; }
    bool isPolling() const { return m_timer != nullptr; }
    bool trying() const { return m_trying; }
    bool retryPending() const { return m_retry.isActive(); }

Q_SIGNALS:
    void isLiveChanged();
    void publicURLChanged();
    void lastErrorChanged();
    void sessionIDChanged();
    void tryingChanged();

private:
    void deleteSession(const QString& id);
    void finishSync(const ServiceReply& reply);
    void noteRefused(const QString& request, const ServiceReply& reply);
    void setLive(bool live);
    void setPublicURL(const std::optional<QUrl>& url);
    void setLastError(const std::optional<QString>& text);
    void setSessionID(const std::optional<QString>& id);
    void setTrying(bool trying);
    void scheduleRetry();
    void watchNetwork();
    QUrl publicURLForView() const { return m_publicURL.value_or(QUrl()); }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    QString sessionIDText() const { return m_sessionID.value_or(QString()); }

    CloudShare& m_share;
    QNetworkAccessManager m_network;
    std::unique_ptr<CompanionMixer> m_mixer;
    bool m_isLive = false;
    std::optional<QUrl> m_publicURL;
    std::optional<QString> m_lastError;
    std::optional<QString> m_sessionID;
    std::unique_ptr<QTimer> m_timer;
    bool m_starting = false;
    bool m_syncing = false;
    bool m_trying = false;
    Timing m_timing;
    QTimer m_retry;
    int m_failures = 0; // failed tries in a row
    std::optional<QString> m_loggedFailure;
};
