#pragma once

#include "UI/NotchLocator.h"

#include <QList>
#include <QPointF>
#include <QRectF>

// Converts between Qt's logical pixels (y downward; the primary screen's
// top-left corner at the origin; other screens anywhere around it) and the
// island's global points (y upward; origin at the primary screen's
// lower-left corner). A point is one logical pixel.
class ScreenSpace {
public:
    // `primaryGeometry` is the primary screen's geometry in Qt's coordinates.
    explicit ScreenSpace(const QRectF& primaryGeometry);

    QPointF toPoints(const QPointF& logical) const;
    QRectF toPoints(const QRectF& logical) const;
    QPointF toLogical(const QPointF& points) const;
    QRectF toLogical(const QRectF& points) const;

    // A screen's geometry, available geometry and name. Qt reports no notch
    // areas, so those stay empty.
    ScreenGeometry screen(const QString& name, const QRectF& geometry, const QRectF& availableGeometry) const;

    // Inside a window `height` points tall: a rectangle with y upward from the
    // window's lower-left corner to one with y downward from its top-left.
    // The same map converts back.
    static QRectF flippedInWindow(const QRectF& rect, double height);

private:
    QRectF m_primary;
};

// The desktop's screens in points, the primary first, and the space they
// were converted with; no screens without a primary screen.
struct Desktop {
    ScreenSpace space{QRectF()};
    QList<ScreenGeometry> screens;

    // From QGuiApplication's screens, now.
    static Desktop current();
};
