#pragma once

#include <QRectF>

// Edges of a rectangle in the island's global points, where y grows upward:
// QRectF's top() is the lowest edge there, so the island's geometry names
// edges by their coordinates instead.
namespace GlobalPoints {

inline double minX(const QRectF& r)
{
    return r.x();
}
inline double maxX(const QRectF& r)
{
    return r.x() + r.width();
}
inline double midX(const QRectF& r)
{
    return r.x() + r.width() / 2;
}
inline double minY(const QRectF& r)
{
    return r.y();
}
inline double maxY(const QRectF& r)
{
    return r.y() + r.height();
}
inline double midY(const QRectF& r)
{
    return r.y() + r.height() / 2;
}

} // namespace GlobalPoints
