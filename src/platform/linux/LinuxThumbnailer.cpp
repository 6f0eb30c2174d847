/*
 * Finds a picture for a file in the freedesktop cache, and on a miss either draws a PDF's first
 * page itself or asks the desktop's thumbnailer service and then searches the cache again. File
 * reading for thumbnails runs on the worker pool under a time limit, while the service is locked
 * and called on the main thread, so a request may go from worker to main thread and back to a
 * worker. The steps hold the pool and the service through weak pointers, so a request under way
 * does not prolong the life of either. Icons take a separate, synchronous path through the icon
 * theme.
 */
#include "platform/linux/LinuxThumbnailer.h"

#include "Foundation/MainQueue.h"
#include "Foundation/RegularFile.h"
#include "Foundation/WorkerPool.h"
#include "platform/linux/PdfThumbnails.h"
#include "platform/linux/ThumbnailService.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The cache's folders and the longest side of their pictures.
const std::pair<QString, int> cacheFlavors[] = {
    {QStringLiteral("normal"), 128},
    {QStringLiteral("large"), 256},
    {QStringLiteral("x-large"), 512},
    {QStringLiteral("xx-large"), 1024},
};

QString cacheRoot()
{
    // A relative XDG_CACHE_HOME is ignored like an empty one; taken as it is, it would make the
    // cache folder depend on the working directory.
    const QString configured = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base = !configured.isEmpty() && QDir::isAbsolutePath(configured)
        ? configured
        : QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

QByteArray fileURI(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

// Entries for another file, or made before the file last changed, are stale.
bool isCurrent(const QImage& thumbnail, const QString& path)
{
    const QString uri = thumbnail.text(QStringLiteral("Thumb::URI"));
    if (!uri.isEmpty() && uri.toUtf8() != fileURI(path))
        return false;
    // An entry without this tag counts as current. With it, whole seconds must match exactly, so a
    // file restored with an older date also makes the entry stale.
    const QString mtime = thumbnail.text(QStringLiteral("Thumb::MTime"));
    if (mtime.isEmpty())
        return true;
    return mtime.toLongLong() == QFileInfo(path).lastModified().toSecsSinceEpoch();
}

QImage fitted(const QImage& image, QSizeF pointSize, qreal scale)
{
    // For 64x64 points at scale 2 the box is 128x128 pixels; a 512x256 picture becomes 128x64 and,
    // with the ratio set to 2, is drawn 64x32 points large. Smaller pictures are scaled up to the
    // box as well.
    const QSize pixels = (pointSize * scale).toSize();
    QImage result = image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.setDevicePixelRatio(scale);
    return result;
}

int longestSide(QSizeF pointSize, qreal scale)
{
    return qRound(std::max(pointSize.width(), pointSize.height()) * scale);
}

// The cache folder a thumbnailer service is asked to fill.
QString flavorFor(int pixels)
{
    return pixels <= 128 ? QStringLiteral("normal") : QStringLiteral("large");
}

// What is made without a thumbnailer service: a PDF's first page.
QImage madeInProcess(const QString& path, QSizeF pointSize, qreal scale)
{
    if (!QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("application/pdf")))
        return {};
    // The page comes with its longer side at the requested length, which can still exceed the
    // other side of the box: for a 100x50 box an upright page arrives 100 high, and fitted()
    // brings it down to 50.
    const QImage page = PdfThumbnails::firstPage(path, longestSide(pointSize, scale));
    return page.isNull() ? page : fitted(page, pointSize, scale);
}

// Runs `work` on `workers` within the time limit; `done` gets a null
// image when it overran or the workers are gone.
void runLimited(const std::weak_ptr<WorkerPool>& workers, std::function<QImage()> work,
                const Thumbnailer::Completion& done)
{
    // The lock keeps the pool alive during the call. When the pool is gone, `done` runs at once on
    // the calling thread.
    const std::shared_ptr<WorkerPool> pool = workers.lock();
    if (!pool)
        return done({});
    pool->start<QImage>(std::chrono::milliseconds(LinuxThumbnailer::timeLimitMs), std::move(work),
                        [done](std::optional<QImage> image) { done(image.value_or(QImage())); });
}

// The cache, else a picture made in process; on a worker thread.
void finishOnWorker(const std::weak_ptr<WorkerPool>& workers, const QString& path, QSizeF pointSize, qreal scale,
                    const Thumbnailer::Completion& done)
{
    runLimited(workers, [path, pointSize, scale] {
        const QImage cached = LinuxThumbnailer::cachedThumbnail(path, longestSide(pointSize, scale));
        return cached.isNull() ? madeInProcess(path, pointSize, scale) : fitted(cached, pointSize, scale);
    }, done);
}

} // namespace

LinuxThumbnailer::LinuxThumbnailer()
    : m_workers(std::make_shared<WorkerPool>(QStringLiteral("thumbnails"), 2))
{}

LinuxThumbnailer::~LinuxThumbnailer() = default;

qreal LinuxThumbnailer::screenScale() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2.0;
}

bool LinuxThumbnailer::isImageFile(const QString& fileName) const
{
    // Only the name is matched, so the file need not exist and is not opened. allAncestors()
    // leaves out the type itself, which is why its own name is put in front.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QStringList names = type.allAncestors();
    names.prepend(type.name());
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

void LinuxThumbnailer::generate(const QString& path, QSizeF pointSize, qreal scale, Completion done)
{
    MainQueue::assertMainThread();
    // The flag is set before the bus is tried, so a missing session bus is found out once and
    // m_service then stays null for the life of this object. Neither member has a lock; the
    // main-thread rule protects them.
    if (!m_serviceLookedUp) {
        m_serviceLookedUp = true;
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            m_service = std::make_shared<ThumbnailService>(bus);
    }
    const std::weak_ptr<ThumbnailService> service = m_service;
    const std::weak_ptr<WorkerPool> workers = m_workers;
    const int pixels = longestSide(pointSize, scale);
    // Without a picture from the cache and with the service at hand, the
    // type to ask it for.
    struct Found {
        QImage image;
        QString askFor;
    };
    auto lookUp = [path, pointSize, scale, pixels, service]() -> Found {
        const QImage cached = cachedThumbnail(path, pixels);
        if (!cached.isNull())
            return {fitted(cached, pointSize, scale), {}};
        // This is only an early hint: the service can still go away before the main thread gets to
        // it, so the lock there is checked again.
        if (service.expired())
            return {madeInProcess(path, pointSize, scale), {}};
        return {{}, QMimeDatabase().mimeTypeForFile(path).name()};
    };
    const auto answer = [path, pointSize, scale, pixels, service, workers, done](std::optional<Found> found) {
        if (!found || found->askFor.isEmpty())
            return done(found ? found->image : QImage());
        // The service object lives on the main thread, which alone may end it.
        MainQueue::async([path, pointSize, scale, service, workers, done, mimeType = found->askFor, pixels] {
            // This runs whether or not the service made anything: it searches the cache again,
            // tries the PDF page next, and has a time limit of its own.
            const auto finish = [workers, path, pointSize, scale, done] {
                finishOnWorker(workers, path, pointSize, scale, done);
            };
            if (const std::shared_ptr<ThumbnailService> live = service.lock())
                live->queue(path, mimeType, flavorFor(pixels), finish);
            else
                finish();
        });
    };
    m_workers->start<Found>(std::chrono::milliseconds(timeLimitMs), std::move(lookUp), answer);
}

QImage LinuxThumbnailer::icon(const QString& path, QSizeF pointSize, qreal scale) const
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon;
    const QString fallback = QFileInfo(path).isDir() ? QStringLiteral("folder") : QStringLiteral("text-x-generic");
    // The names go from specific to general, and a name the theme lacks gives a null icon. If even
    // the fallback is missing, the result is a transparent canvas of the full size, not a null
    // image.
    for (const QString& name : {type.iconName(), type.genericIconName(), fallback}) {
        icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            break;
    }
    QImage canvas((pointSize * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    if (!icon.isNull()) {
        QPainter painter(&canvas);
        icon.paint(&painter, QRectF(QPointF(0, 0), pointSize).toRect());
    }
    return canvas;
}

QImage LinuxThumbnailer::cachedThumbnail(const QString& path, int pixels)
{
    // The smallest flavour that is big enough comes first, then the others
    // by how close they come.
    std::vector<std::pair<QString, int>> flavors(std::begin(cacheFlavors), std::end(cacheFlavors));
    // False sorts before true, so folders that are big enough lead. For 200 pixels the order is
    // 256, 512, 1024, then 128; for 2000 all are too small and 1024 leads as the closest. A
    // missing, unreadable or stale entry passes the turn to the next folder.
    std::stable_sort(flavors.begin(), flavors.end(), [pixels](const auto& a, const auto& b) {
        return std::make_pair(a.second < pixels, std::abs(a.second - pixels))
            < std::make_pair(b.second < pixels, std::abs(b.second - pixels));
    });
    for (const auto& flavor : flavors) {
        QFile file;
        if (RegularFile::open(file, cachePath(path, flavor.first), largestCacheEntry) != RegularFile::Refusal::none)
            continue;
        QImageReader reader(&file, "png");
        const QImage thumbnail = reader.read();
        if (!thumbnail.isNull() && isCurrent(thumbnail, path))
            return thumbnail;
    }
    return {};
}

QString LinuxThumbnailer::cachePath(const QString& path, const QString& flavor)
{
    const QByteArray hash = QCryptographicHash::hash(fileURI(path), QCryptographicHash::Md5).toHex();
    return cacheRoot() + QLatin1Char('/') + flavor + QLatin1Char('/') + QString::fromLatin1(hash)
        + QStringLiteral(".png");
}
