#include "platform/linux/ThumbnailService.h"

#include "Foundation/Logging.h"
#include "platform/linux/DBusFailures.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QUrl>

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
// A service that never answers (stuck on a huge file, or gone) does not keep
// a row waiting for good: the cache is read anyway after this long.
constexpr int patienceMs = 30000;

} // namespace

ThumbnailService::ThumbnailService(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Signals from any sender: the service is started on demand, so its
    // owner is not known yet. A stranger's handle only settles early.
    m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("Finished"), this, SLOT(handleFinished(uint)));
}

ThumbnailService::~ThumbnailService()
{
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& finishers : waiting)
        for (const Finished& finished : finishers)
            finished();
}

void ThumbnailService::queue(const QString& path, const QString& mimeType, const QString& flavor, Finished finished)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Queue"));
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())} << QStringList{mimeType} << flavor
         << QStringLiteral("default") << 0u;
    ++m_queueCallsOut;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, patienceMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, finished = std::move(finished)](QDBusPendingCallWatcher* call) { handleQueued(call, finished); });
}

void ThumbnailService::handleQueued(QDBusPendingCallWatcher* call, Finished finished)
{
    call->deleteLater();
    --m_queueCallsOut;
    const QDBusPendingReply<uint> reply = *call;
    // No thumbnailer on this desktop is no failure worth a line in the log.
    const QDBusError error = reply.error();
    if (error.type() != QDBusError::ServiceUnknown)
        noteDBusResult(m_failures, lcPlatform, QStringLiteral("Thumbnailer1.Queue"), error);
    if (reply.isError()) {
        finished();
        return;
    }
    const uint handle = reply.value();
    m_waiting[handle].push_back(std::move(finished));
    if (m_finishedEarly.remove(handle))
        settle(handle);
    else
        QTimer::singleShot(patienceMs, this, [this, handle] { settle(handle); });
    if (m_queueCallsOut == 0)
        m_finishedEarly.clear();
}

void ThumbnailService::handleFinished(uint handle)
{
    if (m_waiting.contains(handle))
        settle(handle);
    else if (m_queueCallsOut > 0)
        m_finishedEarly.insert(handle);
}

void ThumbnailService::settle(uint handle)
{
    const std::vector<Finished> finishers = m_waiting.take(handle);
    for (const Finished& finished : finishers)
        finished();
}
