#include "UI/ScreenSpace.h"

#include <QGuiApplication>
#include <QScreen>

ScreenSpace::ScreenSpace(const QRectF& primaryGeometry)
    : m_primary(primaryGeometry)
{}

// Both directions are the same reflection about the primary screen's lower
// edge (and a shift to its left edge), so each is its own inverse.
QPointF ScreenSpace::toPoints(const QPointF& logical) const
{
    return {logical.x() - m_primary.x(), m_primary.y() + m_primary.height() - logical.y()};
}

QRectF ScreenSpace::toPoints(const QRectF& logical) const
{
    const QRectF r = logical.normalized();
    return {toPoints(r.bottomLeft()), r.size()};
}

QPointF ScreenSpace::toLogical(const QPointF& points) const
{
    return {points.x() + m_primary.x(), m_primary.y() + m_primary.height() - points.y()};
}

QRectF ScreenSpace::toLogical(const QRectF& points) const
{
    const QRectF r = points.normalized();
    // With y upward, QRectF's bottomLeft() is the rectangle's upper-left corner.
    return {toLogical(r.bottomLeft()), r.size()};
}

ScreenGeometry ScreenSpace::screen(const QString& name, const QRectF& geometry, const QRectF& availableGeometry) const
{
    ScreenGeometry screen;
    screen.name = name;
    screen.frame = toPoints(geometry);
    screen.visibleFrame = toPoints(availableGeometry);
    return screen;
}

QRectF ScreenSpace::flippedInWindow(const QRectF& rect, double height)
{
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

Desktop Desktop::current()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return {};
    Desktop desktop{ScreenSpace(primary->geometry()), {}};
    QList<QScreen*> screens = QGuiApplication::screens();
    screens.removeOne(primary);
    screens.prepend(primary);
    for (QScreen* screen : std::as_const(screens))
        desktop.screens.append(desktop.space.screen(screen->name(), screen->geometry(), screen->availableGeometry()));
    return desktop;
}
