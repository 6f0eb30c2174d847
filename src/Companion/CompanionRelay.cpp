/*
 * Runs the session as a chain of asynchronous requests: start() queues ensureSession(), whose
 * reply fills in the session id and public URL, and whose callback then begins the timer that
 * drives sync(). finishSync() turns the reply into mixer commands, a recorded error or, on a 404,
 * another ensureSession(). m_starting and m_syncing keep these two chains from overlapping
 * themselves, so a path that sets one must end by clearing it. A failed session request is
 * repeated by m_retry, a failed sync by the next poll tick.
 */
#include "Companion/CompanionRelay.h"

#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "Share/CloudShare.h"
#include "Share/ServiceConnector.h"
#include "Share/ServiceReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

constexpr int createTimeoutMs = 20 * 1000;
constexpr int syncTimeoutMs = 8 * 1000;
constexpr int endTimeoutMs = 15 * 1000;

// A "commands" value that is not an array of objects is ignored as a whole.
std::optional<QList<QJsonObject>> commandsOf(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> commands;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        commands.append(item.toObject());
    }
    return commands;
}

} // namespace

CompanionRelay::CompanionRelay(CloudShare& share, QObject* parent)
    : CompanionRelay(share, Timing(), parent)
{}

CompanionRelay::CompanionRelay(CloudShare& share, Timing timing, QObject* parent)
    : QObject(parent)
    , m_share(share)
    , m_timing(std::move(timing))
{
    // Redirects carry our headers along, so the secret never follows one to another site.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // Single shot, because each failure sets its own, possibly longer, wait in scheduleRetry().
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CompanionRelay::start);
    watchNetwork();
    // A server connected from a view: a relay that was asked to start and
    // could not starts over on it.
    connect(share.connector(), &ServiceConnector::connected, this, [this] {
        // A relay that was never started has neither an error nor a session, so connecting a
        // server does not switch it on.
        if (!m_isLive && (m_lastError || m_sessionID))
            start();
    });
}

// Where the desktop tells Qt when it is online (NetworkManager and the
// like), a network that comes back brings the next try forward.
void CompanionRelay::watchNetwork()
{
    // Without a backend QNetworkInformation::instance() is null, so there is nothing to connect
    // to; retries then go by the timer alone.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Online)
                    retryNow();
            });
}

int CompanionRelay::retryDelayMs(const Timing& timing, int failures)
{
    if (timing.retryDelaysMs.empty())
        return 0;
    // One failure gives index 0 (2000 ms by default); seven give 6, held to the last index 4
    // (30000 ms). The max() keeps a count of 0 from wrapping round to a huge unsigned index.
    const std::size_t index = std::size_t(std::max(failures, 1) - 1);
    return timing.retryDelaysMs[std::min(index, timing.retryDelaysMs.size() - 1)];
}

void CompanionRelay::retryNow()
{
    // No pending retry means the relay is idle, stopped, live or already asking, and news of the
    // network must not start a request then.
    if (!m_retry.isActive())
        return;
    m_retry.stop();
    start();
}

void CompanionRelay::scheduleRetry()
{
    // Counted before the delay is looked up, so the first failure passes 1 and gets the first
    // wait.
    ++m_failures;
    m_retry.start(retryDelayMs(m_timing, m_failures));
}

ServiceConnector* CompanionRelay::connector() const
{
    return m_share.connector();
}

CompanionRelay::~CompanionRelay()
{
    // Done here while m_network and the other members still exist: the finished handlers use them,
    // and Qt drops connections to this object only in ~QObject, after the members are gone.
    detachPendingReplies(m_network, this);
}

void CompanionRelay::start()
{
    if (m_starting)
        return;
    // All three are needed to call it running; a session whose last sync failed is not live, so
    // start() asks for a new one.
    if (m_isLive && m_sessionID && m_timer)
        return;
    m_starting = true;
    MainQueue::async(this, [this] {
        ensureSession([this] {
            startPolling();
            m_starting = false;
        });
    });
}

// The last error stays while a new try is out, so the view keeps saying
// what went wrong until it has gone right.
void CompanionRelay::ensureSession(std::function<void()> done)
{
    // No retry is scheduled here, since waiting does not change the configuration. The error set
    // here lets the connected handler in the constructor start over later.
    if (const std::optional<QString> problem = m_share.configurationProblem(notConfiguredText)) {
        setLastError(*problem);
        setLive(false);
        if (done)
            done();
        return;
    }
    QNetworkRequest request(
        m_share.endpoint({QStringLiteral("api"), QStringLiteral("companion"), QStringLiteral("session")}));
    request.setTransferTimeout(createTimeoutMs);
    request.setRawHeader(CloudShare::uploadSecretHeader, m_share.uploadSecret().toUtf8());
    // This request takes the place of a waiting retry, which would otherwise fire while it is out.
    m_retry.stop();
    setTrying(true);
    QNetworkReply* networkReply = m_network.post(request, QByteArray());
    connect(networkReply, &QNetworkReply::finished, this, [this, networkReply, done = std::move(done)] {
        networkReply->deleteLater();
        setTrying(false);
        const ServiceReply reply = ServiceReply::from(*networkReply);
        const std::optional<QString> id = reply.string(QStringLiteral("id"));
        const std::optional<QUrl> url = reply.url(QStringLiteral("url"));
        // A reply that succeeds but lacks a usable id or url falls through to the last branch and
        // counts as a failure, for example "Could not start companion (200)." when it carries no
        // error text.
        if (reply.transportError) {
            noteRefused(QStringLiteral("a new session"), reply);
            setLastError(*reply.transportError);
            setLive(false);
            scheduleRetry();
        } else if (reply.isSuccess() && id && url) {
            m_loggedFailure.reset();
            m_failures = 0;
            setSessionID(*id);
            setPublicURL(*url);
            setLive(true);
            setLastError(std::nullopt);
            // Pushes the first state without waiting for a tick. After a 404 m_syncing is still
            // set, so this call returns at once and the next tick does the push.
            sync();
        } else {
            noteRefused(QStringLiteral("a new session"), reply);
            setLastError(reply.string(QStringLiteral("error"))
                             .value_or(QStringLiteral("Could not start companion (%1).").arg(reply.status)));
            setLive(false);
            scheduleRetry();
        }
        // Runs after success and failure alike; callers clear m_starting or m_syncing in it, and a
        // skipped call would block them for good.
        if (done)
            done();
    });
}

void CompanionRelay::startPolling()
{
    // Dropped before the session check, so without a session isPolling() is false.
    m_timer.reset();
    if (!m_sessionID)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(pollIntervalMs);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { MainQueue::async(this, [this] { sync(); }); });
    m_timer->start();
}

void CompanionRelay::sync()
{
    // One sync is out at a time and ticks in between are dropped, not queued: with a reply after
    // 500 ms, the ticks at 220 and 440 ms do nothing and the one at 660 ms sends.
    if (m_syncing || !m_sessionID || !m_mixer || !m_mixer->exists() || m_share.configurationProblem(notConfiguredText))
        return;
    m_syncing = true;
    const QByteArray state = m_mixer->stateJSON(CompanionMixer::Numbers::Widened);
    QNetworkRequest request(m_share.endpoint({QStringLiteral("api"), QStringLiteral("companion"),
                                              QStringLiteral("session"), *m_sessionID, QStringLiteral("sync")}));
    request.setTransferTimeout(syncTimeoutMs);
    request.setRawHeader(CloudShare::uploadSecretHeader, m_share.uploadSecret().toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* networkReply = m_network.post(request, state);
    connect(networkReply, &QNetworkReply::finished, this, [this, networkReply] {
        networkReply->deleteLater();
        finishSync(ServiceReply::from(*networkReply));
    });
}

void CompanionRelay::finishSync(const ServiceReply& reply)
{
    if (reply.transportError) {
        noteRefused(QStringLiteral("a sync"), reply);
        setLastError(*reply.transportError);
        setLive(false);
    } else if (reply.status == 404) {
        // The relay forgot the session: make a new one (the phone scans the new code).
        ensureSession([this] { m_syncing = false; });
        // Leaves m_syncing set until the new session attempt ends, so ticks do not keep posting to
        // the forgotten id.
        return;
    } else if (reply.isSuccess() && reply.object) {
        m_loggedFailure.reset();
        setLive(true);
        setLastError(std::nullopt);
        // The mixer may have been replaced or gone since the state was sent, so it is checked
        // again before each command.
        for (const QJsonObject& command : commands(reply))
            if (m_mixer && m_mixer->exists())
                apply(command, *m_mixer);
    } else {
        noteRefused(QStringLiteral("a sync"), reply);
        setLastError(reply.string(QStringLiteral("error"))
                         .value_or(QStringLiteral("Companion sync failed (%1).").arg(reply.status)));
        setLive(false);
    }
    m_syncing = false;
}

void CompanionRelay::apply(const QJsonObject& command, CompanionMixer& mixer)
{
    // A missing or unknown type matches neither branch and the command is ignored.
    const QString type = command.value(QLatin1String("type")).toString();
    if (type == QLatin1String("volume"))
        mixer.apply(CompanionMixer::Command::Volume, command);
    else if (type == QLatin1String("mute"))
        mixer.apply(CompanionMixer::Command::Mute, command);
}

void CompanionRelay::stop()
{
    m_timer.reset();
    m_retry.stop();
    m_failures = 0;
    // Copied before setSessionID() clears it, because the queued delete still needs it. A sync
    // already queued finds no session and returns.
    const std::optional<QString> id = m_sessionID;
    setLive(false);
    setPublicURL(std::nullopt);
    setSessionID(std::nullopt);
    if (id)
        MainQueue::async(this, [this, id] { deleteSession(*id); });
}

void CompanionRelay::deleteSession(const QString& id)
{
    if (m_share.configurationProblem(notConfiguredText))
        return;
    QNetworkRequest request(
        m_share.endpoint({QStringLiteral("api"), QStringLiteral("companion"), QStringLiteral("session"), id}));
    request.setTransferTimeout(endTimeoutMs);
    request.setRawHeader(CloudShare::uploadSecretHeader, m_share.uploadSecret().toUtf8());
    QNetworkReply* reply = m_network.deleteResource(request);
    // The outcome is not read; the reply only disposes of itself, so a failed delete leaves no
    // error or retry.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// Logged once for each spell of the same failure: a relay that cannot be
// reached fails every 0.22 s.
void CompanionRelay::noteRefused(const QString& request, const ServiceReply& reply)
{
    const QString failure = request + QStringLiteral(": ") + reply.summary();
    // Only the latest failure text is remembered, and a success clears it, so the same failure is
    // logged again after a recovery.
    if (m_loggedFailure == failure)
        return;
    m_loggedFailure = failure;
    qCWarning(lcHub).noquote() << "the companion relay refused" << failure;
}

void CompanionRelay::setLive(bool live)
{
    // Successful syncs call this several times a second; views are notified only when the value
    // changes, and after it is stored.
    if (live == m_isLive)
        return;
    m_isLive = live;
    Q_EMIT isLiveChanged();
}

void CompanionRelay::setPublicURL(const std::optional<QUrl>& url)
{
    if (url == m_publicURL)
        return;
    m_publicURL = url;
    Q_EMIT publicURLChanged();
}

void CompanionRelay::setLastError(const std::optional<QString>& text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

void CompanionRelay::setTrying(bool trying)
{
    if (trying == m_trying)
        return;
    m_trying = trying;
    Q_EMIT tryingChanged();
}

void CompanionRelay::setSessionID(const std::optional<QString>& id)
{
    if (id == m_sessionID)
        return;
    m_sessionID = id;
    Q_EMIT sessionIDChanged();
}

QList<QJsonObject> CompanionRelay::commands(const ServiceReply& reply)
{
    if (!reply.object)
        return {};
    // A malformed list yields no commands, yet the sync still counts as successful.
    return commandsOf(reply.object->value(QStringLiteral("commands"))).value_or(QList<QJsonObject>{});
}

void CompanionRelay::setEngine(MixerEngine* engine)
{
    // setMixer() destroys the previous mixer; a sync already out applies its commands to the new
    // one.
    setMixer(CompanionMixer::of(engine));
}
