#pragma once

#include "Media/ArtworkLoader.h"

#include <QQuickImageProvider>

#include <memory>

// "image://mediaArtwork/<artwork address>": the track pictures the Now
// Playing store has loaded. It shares their cache, so it stays safe to ask
// whatever outlives whom.
class MediaArtworkProvider : public QQuickImageProvider {
public:
    explicit MediaArtworkProvider(std::shared_ptr<const ArtworkCache> cache);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    std::shared_ptr<const ArtworkCache> m_cache;
};
