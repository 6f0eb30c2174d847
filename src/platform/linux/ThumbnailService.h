#pragma once

#include "Foundation/RepeatedFailures.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

class QDBusPendingCallWatcher;

// The desktop's thumbnailer service (org.freedesktop.thumbnails.Thumbnailer1,
// tumbler for one) on the session bus: it writes thumbnails into the
// freedesktop cache and says when it is done. Lives on the main thread.
class ThumbnailService : public QObject {
    Q_OBJECT

public:
    using Finished = std::function<void()>;

    static inline const QString serviceName = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");

    explicit ThumbnailService(const QDBusConnection& bus, QObject* parent = nullptr);
    // Every request still waiting is finished.
    ~ThumbnailService() override;

    // Asks for the thumbnail of `path` (of type `mimeType`) in the cache
    // folder `flavor`. `finished` runs once, on the main thread, when the
    // service is done with the file, failed, is not there or took too long;
    // the cache then holds the thumbnail or not.
    void queue(const QString& path, const QString& mimeType, const QString& flavor, Finished finished);

private Q_SLOTS:
    void handleFinished(uint handle);

private:
    void handleQueued(QDBusPendingCallWatcher* call, Finished finished);
    void settle(uint handle);

    QDBusConnection m_bus;
    QHash<uint, std::vector<Finished>> m_waiting;
    // Handles the service reported done before their Queue reply came in;
    // kept only while a Queue call is out, since every client of the
    // service sees every handle.
    QSet<uint> m_finishedEarly;
    int m_queueCallsOut = 0;
    RepeatedFailures m_failures;
};
