#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QRegion>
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

// The outline of `rect`, given with y upward from the lower-left corner of a
// window `windowHeight` tall, in that window's own logical coordinates (y
// downward from its top-left corner), where Qt paints it.
QPainterPath windowPath(const QRectF& rect, double windowHeight, bool flushTop);

// The window mask of the outline windowPath() gives: every whole logical
// pixel the outline covers (ignoring slivers under 2 % of a pixel), so that
// clicks outside it reach the window below and no antialiased edge pixel of
// the outline is cut off. Computed row by row from the outline's arcs, so
// its curves are as round as a raster allows.
QRegion maskRegion(const QRectF& rect, double windowHeight, bool flushTop);

} // namespace NotchMetrics
