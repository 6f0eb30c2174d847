/*
 * Reads application icons on worker threads for QML's asynchronous image loading. A request passes
 * from the provider to the cache, which answers from memory or queues the callback under its path.
 * The first request for a path starts the read, and settle stores the result and answers the
 * queue. The mutex guards both maps and is released before callbacks run, so a callback may ask
 * the cache again without a deadlock.
 */
#include "UI/IconCache.h"

#include "Foundation/ImageSources.h"
#include "Foundation/Logging.h"
#include "platform/Workspace.h"

#include <QQuickTextureFactory>

namespace {

// One row's icon on its way; the engine keeps it until it is finished.
class AppIconResponse : public QQuickImageResponse {
public:
    explicit AppIconResponse(QSize requestedSize)
        : m_requestedSize(requestedSize)
    {}

    // Any thread, once.
    void finish(QImage image)
    {
        // Without a valid requested size the image stays as read; otherwise it is stretched to
        // exactly that size, even if its proportions change.
        if (!image.isNull() && m_requestedSize.isValid() && image.size() != m_requestedSize)
            image = image.scaled(m_requestedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_image = std::move(image);
        Q_EMIT finished();
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    QString errorString() const override
    {
        return m_image.isNull() ? QStringLiteral("no icon") : QString();
    }

private:
    QSize m_requestedSize;
    QImage m_image;
};

} // namespace

IconCache::IconCache(Workspace& workspace)
    : m_workspace(workspace)
{}

IconCache::~IconCache()
{
    // Taking the lists out under the lock means that a later settle finds no callbacks for its
    // path, so none is answered twice.
    std::unique_lock hold(m_lock);
    const auto waiting = std::exchange(m_waiting, {});
    hold.unlock();
    for (const auto& completions : waiting)
        for (const Completion& done : completions)
            done({});
}

void IconCache::image(const QString& path, Completion done)
{
    std::unique_lock hold(m_lock);
    const auto cached = m_images.constFind(path);
    // An empty path gets a null image without a read or an entry in the map.
    if (cached != m_images.constEnd() || path.isEmpty()) {
        const QImage image = path.isEmpty() ? QImage() : *cached;
        hold.unlock();
        return done(image);
    }
    std::vector<Completion>& waiting = m_waiting[path];
    waiting.push_back(std::move(done));
    if (waiting.size() > 1)
        return; // on its way
    hold.unlock();
    m_workers.start<QImage>(
        std::chrono::milliseconds(timeLimitMs), [this, path] { return m_workspace.icon(path, extent); },
        [this, path](std::optional<QImage> image) {
            // No value means the time limit passed; the null image stored in its place keeps the
            // path from being read again.
            if (!image)
                qCWarning(lcUI) << "The icon of an application took too long to read; it shows none";
            settle(path, image.value_or(QImage()));
        });
}

void IconCache::settle(const QString& path, const QImage& image)
{
    std::unique_lock hold(m_lock);
    // Storing the icon and taking the list under one lock leaves no gap: a concurrent request
    // either joins the list or finds the icon.
    m_images.insert(path, image);
    const std::vector<Completion> waiting = m_waiting.take(path);
    hold.unlock();
    for (const Completion& done : waiting)
        done(image);
}

QQuickImageResponse* AppIconProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new AppIconResponse(requestedSize);
    m_cache.image(ImageSources::key(id), [response](const QImage& image) { response->finish(image); });
    return response;
}
