/*
 * Answers from the shared cache alone, with a null image on a miss.
 */
#include "UI/MediaArtworkProvider.h"

#include "Foundation/ImageSources.h"

MediaArtworkProvider::MediaArtworkProvider(std::shared_ptr<const ArtworkCache> cache)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_cache(std::move(cache))
{}

QImage MediaArtworkProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image = m_cache->image(ImageSources::key(id));
    // The picture covers the requested size, so one side may exceed it: 300x200 asked for at
    // 100x100 becomes 150x100.
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}
