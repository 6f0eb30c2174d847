/*
 * Computes window frames and content heights from the arguments and fixed sizes alone, keeping no
 * state. Because y grows upward, a rectangle's top edge is its maxY, and a panel hangs from an
 * edge by subtracting its own height from that edge's y. The height functions all start from the
 * same chrome and add the blocks their module shows.
 */
#include "UI/IslandFrames.h"

#include "UI/GlobalPoints.h"
#include "UI/IslandMetrics.h"

#include <algorithm>

using namespace GlobalPoints;

namespace IslandFrames {

namespace {

constexpr double edgeMargin = 6; // expanded panel to a screen edge
constexpr double earWidth = 32; // right of the notch
constexpr double screenMargin = 16; // expanded panel shorter than the screen
constexpr double anchorGap = 6; // tray panel to its icon
constexpr double statusMargin = 8; // tray panel to a screen edge

const ScreenGeometry* screenContaining(const QList<ScreenGeometry>& screens, const QPointF& point)
{
    // All four edges count as inside, so a point on a border shared by two screens belongs to the
    // one listed first.
    for (const ScreenGeometry& screen : screens) {
        if (minX(screen.frame) <= point.x() && point.x() <= maxX(screen.frame) && minY(screen.frame) <= point.y()
            && point.y() <= maxY(screen.frame))
            return &screen;
    }
    return nullptr;
}

} // namespace

QRectF islandFrame(const Notch& notch, bool expanded, double contentHeight)
{
    const QRectF& screen = notch.screen.frame;
    const QRectF& rect = notch.rect;
    if (!expanded) {
        // A notch from x 700 to 900 gives a window from 694 to 932; near a screen edge the window
        // is cut off there instead of shifted.
        const double left = std::max(minX(rect) - edgeMargin, minX(screen));
        const double right = std::min(maxX(screen), maxX(rect) + earWidth);
        return {left, maxY(rect) - rect.height(), right - left, rect.height()};
    }
    const double height = std::min(screen.height() - screenMargin, contentHeight);
    // With a screen from 0 to 1440 and a notch centred at 1300, x starts at 1046 and is pulled
    // back to 926. The right limit is applied last, so it wins on a screen too narrow for both
    // margins.
    double x = midX(rect) - expandedWidth / 2;
    x = std::max(x, minX(screen) + edgeMargin);
    x = std::min(x, maxX(screen) - expandedWidth - edgeMargin);
    return {x, maxY(rect) - height, expandedWidth, height};
}

QRectF statusFrame(const QSizeF& size, const StatusAnchor& anchor, const QList<ScreenGeometry>& screens)
{
    const double w = size.width();
    const double h = size.height();
    std::optional<QRectF> at = anchor.icon;
    // The pointer becomes a rectangle of no size, so the arithmetic for an icon serves it
    // unchanged.
    if (!at && anchor.pointer)
        at = QRectF(*anchor.pointer, QSizeF(0, 0));
    if (!at) {
        if (screens.isEmpty())
            return {QPointF(0, 0), size};
        const ScreenGeometry& main = screens.first();
        return {midX(main.frame) - w / 2, maxY(main.visibleFrame) - h - statusMargin, w, h};
    }
    double x = midX(*at) - w / 2;
    // An icon whose lower edge is at 1060 puts a panel 300 high at y 754. If no screen contains
    // the anchor's centre, this position stands without clamping.
    double y = minY(*at) - anchorGap - h;
    if (const ScreenGeometry* screen = screenContaining(screens, at->center())) {
        const QRectF& frame = screen->frame;
        if (midY(*at) < midY(frame))
            y = maxY(*at) + anchorGap;
        // The upper limits are applied last, so a panel too large for the screen keeps its right
        // and top margins and overflows at the left or bottom.
        x = std::min(std::max(x, minX(frame) + statusMargin), maxX(frame) - w - statusMargin);
        y = std::min(std::max(y, minY(frame) + statusMargin), maxY(frame) - h - statusMargin);
    }
    return {x, y, w, h};
}

} // namespace IslandFrames

namespace ContentHeight {

namespace {

using namespace IslandSizes;

// The ear and the tabs over every module, the footer (and the notice) under it.
double chrome(bool notice)
{
    // 126 points, or 158 with the notice.
    return earHeight + tabBarHeight + footerHeight + (notice ? noticeHeight : 0);
}

double rows(int count)
{
    // Three rows take 216 points; seven take 360, the room of five.
    return std::min(rowHeight * count, rowHeight * visibleRows);
}

// A header over the rows once there are entries, else the empty state.
double listWithHeader(int count, bool notice)
{
    // Without a notice, an empty list gives 222 points and two entries give 302.
    return chrome(notice) + (count > 0 ? headerHeight + rows(count) : emptyListHeight);
}

// The header and always at least one row's room.
double listWithBar(int count, bool notice)
{
    // An empty list gets the height of a list with one entry, 230 points without a notice.
    return chrome(notice) + headerHeight + rows(std::max(count, 1));
}

} // namespace

double volume(int apps, bool captureWarning, bool notice)
{
    // Without a warning or notice, two apps need 382 points and none need 334.
    return chrome(notice) + systemBlockHeight + (captureWarning ? captureWarningHeight : 0)
        + (apps > 0 ? rows(apps) : emptyListHeight);
}

double clipboard(int entries, bool notice)
{
    return listWithHeader(entries, notice);
}

double files(int trayFiles, bool notice)
{
    return listWithBar(trayFiles, notice);
}

double media(bool notice, bool switcher)
{
    return chrome(notice) + mediaHeight + (switcher ? mediaSwitcherHeight : 0);
}

double share(int items, bool notice, bool error, bool worldwide)
{
    // An empty list in worldwide mode needs 334 points, and 378 with an error line.
    return listWithBar(items, notice) + sharePickerHeight + (worldwide ? shareFormHeight : 0)
        + (error ? shareErrorHeight : 0);
}

double companion(bool notice)
{
    return chrome(notice) + companionHeight;
}

double alerts(int alerts, bool notice)
{
    return listWithHeader(alerts, notice);
}

double plugins(int plugins, bool notice, int unreadable)
{
    // One unreadable file adds 30 points; six add 96, since the count stops at four.
    return listWithBar(plugins, notice) + (unreadable > 0 ? unreadablePluginsPadding + unreadablePluginLineHeight * std::min(unreadable, unreadablePluginsShown) : 0);
}

} // namespace ContentHeight
