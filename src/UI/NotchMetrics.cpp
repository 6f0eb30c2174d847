#include "UI/NotchMetrics.h"

#include "UI/GlobalPoints.h"
#include "UI/ScreenSpace.h"

#include <QVector>

#include <algorithm>
#include <cmath>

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

namespace {

// Coverage of a pixel below which it stays out of the mask.
constexpr double sliver = 0.02;

// How far the outline's left edge lies inside its rectangle at `depth`
// below the top edge (the right edge mirrors it): where an arc of `radius`
// centred `radius` inside a corner meets the row. `concave` arcs flare out
// towards the edge they end on (the tab's shoulders).
double arcInset(double radius, double along, bool concave)
{
    const double offset = std::sqrt(std::max(radius * radius - along * along, 0.0));
    return concave ? offset : radius - offset;
}

struct Insets {
    double topRadius = 0; // arcs at the top corners
    bool topConcave = false;
    double side = 0; // between the arcs
    double bottomRadius = 0; // arcs at the bottom corners
    double height = 0;

    double at(double depth) const
    {
        if (depth < topRadius)
            return arcInset(topRadius, topRadius - depth, topConcave);
        if (depth > height - bottomRadius)
            return side + arcInset(bottomRadius, depth - (height - bottomRadius), false);
        return side;
    }

    // The smallest inset over depths [from, to]: at an end, or on the
    // straight stretch between the arcs where that lies in between.
    double least(double from, double to) const
    {
        double inset = std::min(at(from), at(to));
        const double straightFrom = topRadius;
        const double straightTo = height - bottomRadius;
        if (straightFrom <= straightTo && to >= straightFrom && from <= straightTo)
            inset = std::min(inset, side);
        return inset;
    }
};

} // namespace

QRegion maskRegion(const QRectF& rect, double windowHeight, bool flushTop)
{
    const QRectF r = ScreenSpace::flippedInWindow(rect.normalized(), windowHeight);
    if (r.width() <= 0 || r.height() <= 0)
        return {};
    Insets insets;
    if (flushTop) {
        const auto [s, b] = tabRadii(r.size());
        insets = {s, true, s, b, r.height()};
    } else {
        const double radius = floatingRadius(r.size());
        insets = {radius, false, 0, radius, r.height()};
    }
    QVector<QRect> rows;
    const int first = int(std::floor(r.top() + sliver));
    const int last = int(std::ceil(r.bottom() - sliver));
    for (int y = first; y < last; ++y) {
        const double from = std::max(y - r.top(), 0.0) + sliver;
        const double to = std::min(y + 1 - r.top(), r.height()) - sliver;
        const double inset = insets.least(std::min(from, to), std::max(from, to));
        const int left = int(std::floor(r.left() + inset + sliver));
        const int right = int(std::ceil(r.right() - inset - sliver));
        if (right <= left)
            continue;
        // Rows with the same span make one rectangle.
        if (!rows.isEmpty() && rows.last().left() == left && rows.last().right() == right - 1
            && rows.last().bottom() == y - 1)
            rows.last().setBottom(y);
        else
            rows.append(QRect(left, y, right - left, 1));
    }
    QRegion region;
    region.setRects(rows.constData(), int(rows.size()));
    return region;
}

} // namespace NotchMetrics
