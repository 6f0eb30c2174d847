#pragma once

#include "UI/IslandFrames.h"
#include "UI/NotchLocator.h"
#include "UI/ScreenSpace.h"

#include <QRect>
#include <QSize>

// The island's window as X reports it, computed by the island's own
// geometry for this screen: collapsed over the virtual notch, or expanded
// with the volume module and no application playing.
struct ExpectedFrames {
    QRect collapsed;
    QRect expanded;
};

inline ExpectedFrames expectedFrames(const QSize& size, double height = ContentHeight::volume(0, false, false),
                                     int reservedTop = 0)
{
    const QRectF screen(QPointF(0, 0), size);
    const ScreenSpace space(screen);
    const ScreenGeometry geometry
        = space.screen(QStringLiteral("screen"), screen, screen.adjusted(0, reservedTop, 0, 0));
    const auto notch = NotchLocator::locate({geometry}, {IslandStyle::Notch, 200}, false);
    if (!notch)
        return {};
    return {space.toLogical(IslandFrames::islandFrame(*notch, false, height)).toAlignedRect(),
            space.toLogical(IslandFrames::islandFrame(*notch, true, height)).toAlignedRect()};
}
