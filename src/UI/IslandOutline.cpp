/*
 * Fills the stored path in black on each repaint; setting a different path schedules one, setting
 * an equal path does nothing.
 */
#include "UI/IslandOutline.h"

#include <QPainter>

IslandOutline::IslandOutline(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void IslandOutline::setPath(const QPainterPath& path)
{
    if (path == m_path)
        return;
    m_path = path;
    update();
}

void IslandOutline::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(m_path, Qt::black);
}
