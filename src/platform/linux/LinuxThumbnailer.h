#pragma once

#include "platform/Thumbnailer.h"

// Thumbnails from the freedesktop thumbnail cache
// ($XDG_CACHE_HOME/thumbnails/{normal,large}/<md5 of the file URI>.png) and
// icons from the icon theme for the file's MIME type.
class LinuxThumbnailer : public Thumbnailer {
public:
    qreal screenScale() const override;
    bool isImageFile(const QString& fileName) const override;
    // Looks the cache up on a worker thread. An entry made for an older
    // version of the file (its "Thumb::MTime" differs) does not count.
    void generate(const QString& path, QSizeF pointSize, qreal scale, Completion done) override;
    QImage icon(const QString& path, QSizeF pointSize, qreal scale) const override;

    // The cached thumbnail of `path` that is at least `pixels` wide, if any.
    static QImage cachedThumbnail(const QString& path, int pixels);
    // The file under the cache folder `flavor` ("normal" or "large").
    static QString cachePath(const QString& path, const QString& flavor);
};
