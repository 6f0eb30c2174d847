#pragma once

#include "platform/Thumbnailer.h"

#include <QStringList>

#include <vector>

// A thumbnailer with a chosen screen scale whose generated thumbnails are
// handed out by the test: every generate() waits in `pending` until
// answer() is called.
class FakeThumbnailer : public Thumbnailer {
public:
    explicit FakeThumbnailer(qreal scale = 2.0)
        : m_scale(scale)
    {}

    qreal screenScale() const override { return m_scale; }
    bool isImageFile(const QString& fileName) const override;
    void generate(const QString& path, QSizeF pointSize, qreal scale, Completion done) override;
    QImage icon(const QString& path, QSizeF pointSize, qreal scale) const override;

    QStringList requestedPaths() const { return m_requested; }
    int pendingCount() const { return int(m_pending.size()); }
    // Answers the oldest waiting request with `image` (null = no thumbnail).
    void answer(const QImage& image);

    // Draws the icon for a file's type instead of the plain grey square,
    // for pictures people look at.
    std::function<QImage(const QString& path, QSizeF pointSize, qreal scale)> iconLook;

private:
    qreal m_scale;
    QStringList m_requested;
    std::vector<Completion> m_pending;
};
