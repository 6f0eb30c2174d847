#include "UI/IconCache.h"

#include "Foundation/ImageSources.h"
#include "platform/Workspace.h"

QImage IconCache::image(const QString& path)
{
    const std::lock_guard hold(m_lock);
    const auto cached = m_images.constFind(path);
    if (cached != m_images.constEnd())
        return *cached;
    const QImage image = path.isEmpty() ? QImage() : m_workspace.icon(path, extent);
    m_images.insert(path, image);
    return image;
}

QImage AppIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image = m_cache.image(ImageSources::key(id));
    if (!image.isNull() && requestedSize.isValid() && image.size() != requestedSize)
        image = image.scaled(requestedSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}
