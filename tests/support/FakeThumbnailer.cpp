/*
 * Keeps the completions given to generate() in a queue, and answer() runs them oldest first.
 */
#include "support/FakeThumbnailer.h"

void FakeThumbnailer::generate(const QString& path, QSizeF, qreal, Completion done)
{
    m_requested.append(path);
    m_pending.push_back(std::move(done));
}

bool FakeThumbnailer::isImageFile(const QString& fileName) const
{
    return fileName.endsWith(QLatin1String(".png")) || fileName.endsWith(QLatin1String(".jpg"));
}

QImage FakeThumbnailer::icon(const QString& path, QSizeF pointSize, qreal scale) const
{
    if (iconLook)
        return iconLook(path, pointSize, scale);
    // The image is sized in pixels: 16 by 16 points at scale 2 makes 32 by 32.
    QImage icon((pointSize * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(scale);
    icon.fill(Qt::gray);
    return icon;
}

void FakeThumbnailer::answer(const QImage& image)
{
    if (m_pending.empty())
        return;
    // Leaves the queue before it runs, since a completion may call generate() and change
    // m_pending.
    Completion done = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    done(image);
}
