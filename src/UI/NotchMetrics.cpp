#include "UI/NotchMetrics.h"

#include "UI/GlobalPoints.h"
#include "UI/ScreenSpace.h"

#include <QPolygonF>

#include <algorithm>

namespace NotchMetrics {

namespace {

// Control-point distance, relative to the radius, of the cubic that draws a
// quarter circle (the one Qt's own arcs use).
constexpr double quarterCircle = 0.5522847498;

// The collapsed island is at most this tall; taller tabs grow their radii.
constexpr double shortTabHeight = 33;

// A quarter circle from the current point to `end`, tangent to the lines
// through `corner` (where the tangents at both ends meet).
void quarterArc(QPainterPath& path, const QPointF& corner, const QPointF& end)
{
    const QPointF start = path.currentPosition();
    if (start == corner)
        return; // radius 0: the corner itself
    path.cubicTo(start + quarterCircle * (corner - start), end + quarterCircle * (corner - end), end);
}

} // namespace

TabRadii tabRadii(const QSizeF& size)
{
    const double w = size.width();
    const double h = size.height();
    double shoulder = 0;
    double bottomLimit = 0;
    if (h <= shortTabHeight) {
        shoulder = std::min({w / 2, h / 2, 6.0});
        bottomLimit = 8;
    } else {
        const double p = std::clamp((h - 32) / 80, 0.0, 1.0);
        shoulder = std::max(std::min({w / 2, h / 2, 6 + 8 * p}), 0.0);
        bottomLimit = std::max(std::min({w / 2, h / 2, 8 + 24 * p}), 0.0);
    }
    if (h - shoulder < 0)
        return {shoulder, 0};
    return {shoulder, std::min({h - shoulder, std::max(w / 2 - shoulder, 0.0), bottomLimit})};
}

double floatingRadius(const QSizeF& size)
{
    return std::min({size.width() / 2, size.height() / 2, 32.0});
}

QPainterPath earPath(const QRectF& rect, bool yDown, bool flushTop)
{
    using namespace GlobalPoints;
    const QRectF r = rect.normalized();
    QPainterPath path;
    if (!flushTop) {
        // Symmetric about its horizontal centre line: mirroring changes nothing.
        const double radius = floatingRadius(r.size());
        path.addRoundedRect(r, radius, radius);
        return path;
    }
    const auto [s, b] = tabRadii(r.size());
    // Built mirrored directly: `down` is the direction away from the top edge.
    const double top = yDown ? minY(r) : maxY(r);
    const double bottom = yDown ? maxY(r) : minY(r);
    const double down = yDown ? 1 : -1;
    const double left = minX(r);
    const double right = maxX(r);

    path.moveTo(left, top);
    path.lineTo(right, top);
    quarterArc(path, {right - s, top}, {right - s, top + down * s});
    path.lineTo(right - s, bottom - down * b);
    quarterArc(path, {right - s, bottom}, {right - s - b, bottom});
    path.lineTo(left + s + b, bottom);
    quarterArc(path, {left + s, bottom}, {left + s, bottom - down * b});
    path.lineTo(left + s, top + down * s);
    quarterArc(path, {left + s, top}, {left, top});
    path.closeSubpath();
    return path;
}

QPainterPath windowPath(const QRectF& rect, double windowHeight, bool flushTop)
{
    return earPath(ScreenSpace::flippedInWindow(rect, windowHeight), true, flushTop);
}

QRegion maskRegion(const QPainterPath& outline)
{
    return QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill);
}

} // namespace NotchMetrics
