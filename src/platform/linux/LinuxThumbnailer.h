#pragma once

#include "platform/Thumbnailer.h"

#include <memory>

class ThumbnailService;
class WorkerPool;

// Thumbnails from the freedesktop thumbnail cache
// ($XDG_CACHE_HOME/thumbnails/{normal,large}/<md5 of the file URI>.png) and
// icons from the icon theme for the file's MIME type.
class LinuxThumbnailer : public Thumbnailer {
public:
    static constexpr int timeLimitMs = 10000;
    // Cache entries are small pictures; a larger file is no thumbnail.
    static constexpr qint64 largestCacheEntry = 8 * 1024 * 1024;

    LinuxThumbnailer();
    ~LinuxThumbnailer() override;

    qreal screenScale() const override;
    bool isImageFile(const QString& fileName) const override;
    // Looks the cache up on a worker thread. An entry made for an older
    // version of the file (its "Thumb::MTime" differs) does not count. When
    // there is none, the desktop's thumbnailer service is asked to make one
    // and the cache is read again once it is done; without a service (or
    // when it made none) a PDF's first page is rendered in process. Call it
    // on the main thread; the file is only ever read on the thumbnailer's
    // own workers, and a step that takes longer than timeLimitMs gives a
    // null image.
    void generate(const QString& path, QSizeF pointSize, qreal scale, Completion done) override;
    QImage icon(const QString& path, QSizeF pointSize, qreal scale) const override;

    // The cached thumbnail of `path` that is at least `pixels` wide, if any.
    static QImage cachedThumbnail(const QString& path, int pixels);
    // The file under the cache folder `flavor` ("normal" or "large").
    static QString cachePath(const QString& path, const QString& flavor);

private:
    // Made on first use, on the main thread; null without a session bus.
    std::shared_ptr<ThumbnailService> m_service;
    bool m_serviceLookedUp = false;
    std::shared_ptr<WorkerPool> m_workers;
};
