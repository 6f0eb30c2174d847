#include "Hub/LocalHub.h"

#include "Audio/MixerEngine.h"
#include "Foundation/Preferences.h"
#include "platform/NetworkInterfaces.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>

#include <algorithm>

// The TCP listener: owns the listening socket, on the hub's thread. It
// accepts nothing itself: the server's reader threads take the connections
// straight off its queue.
class HubListener : public QTcpServer {
public:
    HubListener()
    {
        // A burst of connections (a crowd of idle ones, say) waits in the
        // queue while the readers catch up, rather than having handshakes
        // dropped that the clients retry only a second or more later.
        setListenBacklogSize(listenBacklog);
    }

    static constexpr int listenBacklog = 1024;

    // On the hub's thread. Returns the platform's text on failure.
    std::optional<QString> open(quint16 port)
    {
        if (!listen(QHostAddress::Any, port))
            return errorString();
        pauseAccepting();
        return std::nullopt;
    }
};

namespace {

QString randomBase64(int bytes, QByteArray::Base64Options options)
{
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), bytes / 4);
    return QString::fromLatin1(random.toBase64(options));
}

QString storedPairingKey(Preferences& preferences)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{22}$"));
    const std::optional<QString> stored = preferences.string(QLatin1String(LocalHub::pairingKeyPreference));
    if (stored && shape.match(*stored).hasMatch())
        return *stored;
    const QString key = randomBase64(16, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    preferences.setValue(QLatin1String(LocalHub::pairingKeyPreference), key);
    // Written now rather than with the next batch of changes: the phone may
    // hold this key within a second, and a program killed before the batch
    // went out would make a new one on its next start.
    preferences.flush();
    return key;
}

} // namespace

LocalHub::LocalHub(NetworkInterfaces& interfaces, Preferences& preferences, QObject* parent, HubServer::Limits limits)
    : QObject(parent)
    , m_interfaces(interfaces)
    , m_pairingKey(storedPairingKey(preferences))
    , m_shareLinkModel(new KeyedListModel<ShareLink>(&ShareLink::id, this))
    , m_server(limits)
{
    m_shareLinkModel->addRole("id", &ShareLink::id);
    m_shareLinkModel->addRole("fileName", &ShareLink::fileName);
    m_shareLinkModel->addRole("url", &ShareLink::url);
    m_shareLinkModel->addRole("createdAt", &ShareLink::createdAt);
    m_server.setPairingKey(m_pairingKey.toLatin1());
    // The listener's thread starts with the first listener.
    m_queue.setObjectName(QStringLiteral("app.tessermoor.local-hub"));
}

LocalHub::~LocalHub()
{
    // No connection may reach the server once it is gone.
    cancelListener();
    m_queue.quit();
    m_queue.wait();
}

void LocalHub::attach(MixerEngine* engine)
{
    m_engine = engine;
    m_server.setMixer(engine ? CompanionMixer::of(engine) : nullptr);
}

void LocalHub::start()
{
    if (!m_listener && !open(preferredPort, preferredPort))
        startEphemeral();
}

void LocalHub::startEphemeral()
{
    open(0, std::nullopt);
}

// Creates a listener on `port` (0: any). A listener that cannot be created
// on the preferred port is not an error yet: the caller falls back.
bool LocalHub::open(quint16 port, std::optional<quint16> preferred)
{
    if (!m_queue.isRunning())
        m_queue.start();
    if (const QString error = m_server.startReaders(); !error.isEmpty()) {
        setLastError(error);
        return false;
    }
    auto* listener = new HubListener;
    // Events still queued for a listener that is gone since must not pass
    // for a later one that happens to get the same address.
    const QPointer<HubListener> watched(listener);
    listener->moveToThread(&m_queue);
    std::optional<QString> error;
    quint16 actualPort = 0;
    qintptr descriptor = -1;
    QMetaObject::invokeMethod(
        listener,
        [&] {
            error = listener->open(port);
            actualPort = error ? 0 : listener->serverPort();
            descriptor = listener->socketDescriptor();
        },
        Qt::BlockingQueuedConnection);
    if (error) {
        QMetaObject::invokeMethod(
            listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
        if (!preferred)
            setLastError(*error);
        return false;
    }
    m_listener = listener;
    m_listenerPreferredPort = preferred;
    m_server.serve(descriptor, [this, watched](const QString& failure) {
        QMetaObject::invokeMethod(this, [this, watched, failure] { listenerFailed(watched, failure); });
    });
    const quint16 published = preferred.value_or(actualPort);
    // Readiness is announced like every other listener event: on a later turn.
    QMetaObject::invokeMethod(
        this, [this, watched, published] { listenerReady(watched, published); }, Qt::QueuedConnection);
    return true;
}

void LocalHub::cancelListener()
{
    if (!m_listener)
        return;
    HubListener* listener = std::exchange(m_listener, nullptr);
    // Nothing may accept on the socket once it is closed (its number may be reused).
    m_server.stopServing();
    QMetaObject::invokeMethod(
        listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
}

void LocalHub::listenerReady(HubListener* listener, quint16 port)
{
    if (!listener || listener != m_listener)
        return;
    setRunning(true);
    setLastError(std::nullopt);
    setBaseURL(makeBaseURL(port));
}

void LocalHub::listenerFailed(HubListener* listener, const QString& error)
{
    if (!listener || listener != m_listener)
        return;
    setLastError(error);
    setRunning(false);
    setBaseURL(std::nullopt);
    if (m_listenerPreferredPort == preferredPort) {
        cancelListener();
        startEphemeral();
    }
}

void LocalHub::stop()
{
    cancelListener();
    setRunning(false);
    setBaseURL(std::nullopt);
    m_shareFiles.clear();
    publishShareFiles();
    setShareLinks({});
}

std::optional<LocalHub::ShareLink> LocalHub::share(const QString& filePath, const QString& displayName)
{
    start();
    if (!m_baseURL)
        return std::nullopt;
    const QString token = randomToken();
    m_shareFiles.insert(token, filePath);
    const QByteArray name = QUrl::toPercentEncoding(displayName, "!$&'()*+,;=:@/");
    const QUrl url
        = QUrl::fromEncoded(m_baseURL->toEncoded() + "share/" + token.toLatin1() + '/' + name, QUrl::StrictMode);
    const ShareLink link{token, displayName, token, url, QDateTime::currentDateTimeUtc()};
    QList<ShareLink> links = m_shareLinks;
    links.prepend(link);
    // A link the list no longer shows stops working with it.
    while (links.size() > maxShareLinks)
        m_shareFiles.remove(links.takeLast().token);
    publishShareFiles();
    setShareLinks(std::move(links));
    return link;
}

void LocalHub::revokeShare(const QString& id)
{
    m_shareFiles.remove(id);
    publishShareFiles();
    QList<ShareLink> links = m_shareLinks;
    links.removeIf([&](const ShareLink& link) { return link.id == id; });
    setShareLinks(std::move(links));
}

std::optional<QString> LocalHub::phoneURL() const
{
    if (!m_baseURL)
        return std::nullopt;
    return QString::fromLatin1(m_baseURL->toEncoded()) + QStringLiteral("#k=") + m_pairingKey;
}

std::optional<QString> LocalHub::lanIPv4(const NetworkInterfaces& interfaces)
{
    const auto list = interfaces.list();
    if (!list)
        return std::nullopt;
    std::vector<std::pair<int, QString>> candidates;
    for (const InterfaceAddress& entry : *list) {
        if (!entry.isUp || !entry.isRunning || !entry.isIPv4 || entry.numericHost.isEmpty())
            continue;
        const std::optional<int> rank = NetworkInterfaces::lanRank(entry.name);
        if (!rank || entry.numericHost.startsWith(QLatin1String("127."))
            || entry.numericHost.startsWith(QLatin1String("169.254.")))
            continue;
        candidates.emplace_back(*rank, entry.numericHost);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (candidates.empty())
        return std::nullopt;
    return candidates.front().second;
}

QString LocalHub::randomToken()
{
    return randomBase64(12, QByteArray::Base64Encoding).remove(QRegularExpression(QStringLiteral("[+/=]")));
}

QUrl LocalHub::makeBaseURL(quint16 port) const
{
    const QString address = lanIPv4(m_interfaces).value_or(QStringLiteral("127.0.0.1"));
    return QUrl(QStringLiteral("http://%1:%2/").arg(address).arg(port));
}

void LocalHub::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void LocalHub::setBaseURL(std::optional<QUrl> url)
{
    if (m_baseURL == url)
        return;
    m_baseURL = std::move(url);
    Q_EMIT baseURLChanged();
}

void LocalHub::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void LocalHub::setShareLinks(QList<ShareLink> links)
{
    if (m_shareLinks == links)
        return;
    m_shareLinks = std::move(links);
    m_shareLinkModel->setRows(m_shareLinks);
    Q_EMIT shareLinksChanged();
}
