/*
 * Plays a thumbnailer over D-Bus. Queue returns a handle at once; a zero timer then writes one
 * plain picture per URI into the cache and emits Ready with those that were saved, then Finished.
 * The object is exported from construction on, but it holds the well-known name only between
 * start() and stop().
 */
#include "support/FakeThumbnailService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QUrl>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString objectPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");

bool writeThumbnail(const QString& uri, const QString& flavor, const QColor& colour)
{
    const QString path = QUrl(uri).toLocalFile();
    // The file name is the hash of the URI text exactly as received, so a client finds the picture
    // only if it hashes the same spelling.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex());
    const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/thumbnails/") + flavor;
    QDir().mkpath(folder);
    QImage picture(128, 128, QImage::Format_ARGB32);
    picture.fill(colour);
    picture.setText(QStringLiteral("Thumb::URI"), uri);
    // Readers of the cache compare this with the file's present modification time to recognise a
    // stale thumbnail.
    picture.setText(QStringLiteral("Thumb::MTime"), QString::number(QFileInfo(path).lastModified().toSecsSinceEpoch()));
    return picture.save(folder + QLatin1Char('/') + hash + QStringLiteral(".png"), "PNG");
}

} // namespace

FakeThumbnailService::FakeThumbnailService(const QString& address, QColor colour)
    : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-thumbnail-service")))
    , m_colour(colour)
{
    m_bus.registerObject(objectPath, this,
                         QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
}

FakeThumbnailService::~FakeThumbnailService()
{
    stop();
    m_bus.unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool FakeThumbnailService::start()
{
    return m_bus.registerService(serviceName);
}

void FakeThumbnailService::stop()
{
    m_bus.unregisterService(serviceName);
}

uint FakeThumbnailService::Queue(const QStringList& uris, const QStringList&, const QString& flavor, const QString&,
                                 uint)
{
    const uint handle = ++m_lastHandle;
    askedUris += uris;
    askedFlavors << flavor;
    // The work happens after the answer, as with a real service.
    QTimer::singleShot(0, this, [this, handle, uris, flavor] {
        QStringList made;
        for (const QString& uri : uris) {
            if (writeThumbnail(uri, flavor, m_colour))
                made << uri;
        }
        // Sent even when nothing could be saved; a failed URI is simply absent from the list.
        Q_EMIT Ready(handle, made);
        Q_EMIT Finished(handle);
    });
    return handle;
}
