#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

// The island's black outline. Hanging from the top edge it is a tab with
// concave shoulders where it meets the edge and rounded lower corners whose
// radii grow with its height; floating it is a rounded rectangle. Stateless;
// rebuilt for every frame of the shelf animation, so it stays cheap.
namespace NotchMetrics {

// The shoulder radius (the concave flare at the top edge) and the radius of
// the two lower corners of a tab of this size.
struct TabRadii {
    double shoulder = 0;
    double bottom = 0;
};
TabRadii tabRadii(const QSizeF& size);

// The corner radius of the floating outline.
double floatingRadius(const QSizeF& size);

// The closed outline filling `rect`, in coordinates with y upward: the tab's
// top edge is rect's maximum y. `yDown` mirrors it vertically within `rect`,
// for coordinates with y downward (the top edge is then rect's minimum y).
QPainterPath earPath(const QRectF& rect, bool yDown, bool flushTop);

} // namespace NotchMetrics
