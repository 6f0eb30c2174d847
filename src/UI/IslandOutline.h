#pragma once

#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The island's black outline, painted antialiased from the path its window
// hands it (in the item's coordinates). The window changes the path on each
// frame of the shelf animation.
class IslandOutline : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit IslandOutline(QQuickItem* parent = nullptr);

    const QPainterPath& path() const { return m_path; }
    void setPath(const QPainterPath& path);

    void paint(QPainter* painter) override;

private:
    QPainterPath m_path;
};
