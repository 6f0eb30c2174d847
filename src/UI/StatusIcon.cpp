/*
 * Builds an icon that draws itself afresh at whatever size it is asked for. The engine's paint()
 * goes through scaledPixmap() and pixmap() to outlined(), which takes the speaker's shape from the
 * icon theme or the font, tints one copy dark and one light, and stacks them. The engine also
 * reports the theme's icon name, so a host can look the icon up itself instead of using these
 * pixels.
 */
#include "UI/StatusIcon.h"

#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

const QColor glyphColor(0xf4, 0xf4, 0xf4);
const QColor outlineColor(0x14, 0x14, 0x14);

// The speaker's shape in any colour, `extent` pixels square, leaving room
// for the outline around it.
QImage shape(const QString& glyph, const QString& name, int extent, int outline)
{
    QImage image(extent, extent, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Inset on every side, so the copies shifted by up to `outline` pixels still fit inside the
    // image.
    const QRect inner = image.rect().adjusted(outline, outline, -outline, -outline);
    const QIcon themed = QIcon::fromTheme(name);
    QPainter painter(&image);
    if (!themed.isNull()) {
        themed.paint(&painter, inner);
        return image;
    }
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(inner.height());
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, glyph);
    return image;
}

// `image`'s shape filled with `color`.
QImage tinted(QImage image, const QColor& color)
{
    QPainter painter(&image);
    // SourceIn keeps the shape's alpha and replaces its colour, so soft edges survive and it does
    // not matter which colour the shape was drawn in.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// Draws the dark copy at each offset inside a rough disc, then the light one over it. An outline
// of 1 admits the diagonals (1 + 1 <= 2); an outline of 2 admits (2, 1), as 5 <= 6, but not the
// corner (2, 2), as 8 > 6, which keeps the edge round.
QPixmap outlined(const QString& glyph, const QString& name, int extent)
{
    // About a sixteenth of the icon: one pixel at tray sizes, more on
    // large panels and high-density screens.
    const int outline = std::max(1, int(std::lround(extent / 16.0)));
    const QImage speaker = shape(glyph, name, extent, outline);
    const QImage edge = tinted(speaker, outlineColor);
    QImage result(extent, extent, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // The shape spread by `outline` pixels in every direction, then the
    // shape itself on top.
    for (int dy = -outline; dy <= outline; ++dy)
        for (int dx = -outline; dx <= outline; ++dx)
            if (dx * dx + dy * dy <= outline * outline + outline)
                painter.drawImage(dx, dy, edge);
    painter.drawImage(0, 0, tinted(speaker, glyphColor));
    painter.end();
    return QPixmap::fromImage(result);
}

class StatusIconEngine : public QIconEngine {
public:
    explicit StatusIconEngine(QString glyph)
        : m_glyph(std::move(glyph))
        , m_name(StatusIcon::themeName(m_glyph))
    {}

    QString key() const override { return QStringLiteral("StatusIcon"); }
    QIconEngine* clone() const override { return new StatusIconEngine(m_glyph); }
    QString iconName() override { return m_name; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // Sizes to offer a caller that asks for a list; pixmap() draws other sizes as well.
        QList<QSize> sizes;
        for (const int extent : {16, 22, 24, 32, 48, 64})
            sizes.append(QSize(extent, extent));
        return sizes;
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int extent = std::min(size.width(), size.height());
        if (extent <= 0)
            return {};
        return outlined(m_glyph, m_name, extent);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // A 22-point icon at scale 2 is drawn 44 pixels wide and marked with ratio 2, so it still
        // covers 22 points, only sharper.
        QPixmap result = pixmap(size * scale, mode, state);
        result.setDevicePixelRatio(scale);
        return result;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int extent = std::min(rect.width(), rect.height());
        const QPixmap drawn = scaledPixmap(QSize(extent, extent), mode, state, scale);
        // The largest centred square: a 30 by 22 rectangle gives a 22-point icon shifted 4 to the
        // right.
        const QRect square(rect.x() + (rect.width() - extent) / 2, rect.y() + (rect.height() - extent) / 2, extent,
                           extent);
        painter->drawPixmap(square, drawn);
    }

private:
    // Must stay declared before m_name, because the constructor moves its argument in here and
    // then derives m_name from this member.
    QString m_glyph;
    QString m_name;
};

} // namespace

namespace StatusIcon {

QString themeName(const QString& glyph)
{
    if (glyph == QLatin1String("volume_off"))
        return QStringLiteral("audio-volume-muted-symbolic");
    if (glyph == QLatin1String("volume_down"))
        return QStringLiteral("audio-volume-low-symbolic");
    return QStringLiteral("audio-volume-high-symbolic");
}

QIcon icon(const QString& glyph)
{
    return QIcon(new StatusIconEngine(glyph));
}

} // namespace StatusIcon
