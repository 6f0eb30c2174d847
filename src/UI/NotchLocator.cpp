/*
 * Works out the island's notch rectangle from plain screen values and the style preferences.
 * locate() chains two steps: withStyle() rewrites its own copy of the screen list so that at most
 * the first screen has side areas, and notch() reads the gap between those areas back as the
 * notch. The side areas carry the chosen width from one step to the other, so without them, as in
 * tray style, there is no notch.
 */
#include "UI/NotchLocator.h"

#include "Foundation/Logging.h"
#include "Foundation/Preferences.h"
#include "UI/GlobalPoints.h"

#include <algorithm>
#include <cmath>

namespace {

const QString styleKey = QStringLiteral("islandStyle");
const QString notchWidthKey = QStringLiteral("notchWidth");

constexpr double minimumAreaWidth = 40;

} // namespace

IslandStyleSettings IslandStyleSettings::read(const Preferences& preferences)
{
    IslandStyleSettings settings;
    const QString style = preferences.value(styleKey).toString();
    if (style == QLatin1String("notch"))
        settings.style = IslandStyle::Notch;
    else if (style == QLatin1String("tray"))
        settings.style = IslandStyle::Tray;
    bool isNumber = false;
    const double width = preferences.value(notchWidthKey).toDouble(&isNumber);
    if (isNumber && std::isfinite(width) && width > 0)
        settings.notchWidth = width;
    return settings;
}

namespace NotchLocator {

using namespace GlobalPoints;

std::optional<Notch> notch(const QList<ScreenGeometry>& screens)
{
    for (const ScreenGeometry& screen : screens) {
        if (!screen.auxiliaryTopLeftArea || !screen.auxiliaryTopRightArea)
            continue;
        const double left = screen.auxiliaryTopLeftArea->width();
        const double right = screen.auxiliaryTopRightArea->width();
        const double width = screen.frame.width() - left - right;
        if (left <= minimumAreaWidth || right <= minimumAreaWidth || width <= minimumAreaWidth)
            continue;
        const double height = std::max(screen.safeAreaTopInset, minimumNotchHeight);
        // With y upward a rectangle starts at its lower edge: a top edge at 1080 and a height of
        // 24 give 1056 to 1080.
        const QRectF rect(minX(screen.frame) + left, maxY(screen.frame) - height, width, height);
        return Notch{screen, rect};
    }
    return std::nullopt;
}

IslandStyle resolvedStyle(IslandStyle style, bool trayAvailable)
{
    if (style != IslandStyle::Auto)
        return style;
    return trayAvailable ? IslandStyle::Tray : IslandStyle::Notch;
}

QList<ScreenGeometry> withStyle(QList<ScreenGeometry> screens, const IslandStyleSettings& settings, bool trayAvailable)
{
    for (ScreenGeometry& screen : screens) {
        screen.auxiliaryTopLeftArea.reset();
        screen.auxiliaryTopRightArea.reset();
        screen.safeAreaTopInset = 0;
    }
    if (resolvedStyle(settings.style, trayAvailable) != IslandStyle::Notch || screens.isEmpty())
        return screens;
    ScreenGeometry& primary = screens.first();
    const QRectF& frame = primary.frame;
    const double reserved = std::max(maxY(frame) - maxY(primary.visibleFrame), 0.0);
    // safeAreaTopInset below keeps the unraised value; notch() applies the same floor, so with
    // nothing reserved both arrive at 24.
    const double height = std::max(reserved, minimumNotchHeight);
    // Sides narrower than this show no notch at all: a wider setting is
    // taken as the widest that still shows one.
    const double widest = frame.width() - 2 * (minimumAreaWidth + 1);
    double width = settings.notchWidth;
    // On a 1920-point screen the widest is 1838, which leaves sides of 41 and so passes notch()'s
    // strict test against 40. A screen too narrow for any notch keeps the setting unchanged, and
    // notch() then finds none.
    if (width > widest && widest > minimumAreaWidth) {
        qCWarning(lcUI) << "notchWidth" << width << "is wider than the screen allows; using" << widest;
        width = widest;
    }
    const double side = (frame.width() - width) / 2;
    primary.auxiliaryTopLeftArea = QRectF(minX(frame), maxY(frame) - height, side, height);
    primary.auxiliaryTopRightArea = QRectF(maxX(frame) - side, maxY(frame) - height, side, height);
    primary.safeAreaTopInset = reserved;
    return screens;
}

std::optional<Notch> locate(const QList<ScreenGeometry>& screens, const IslandStyleSettings& settings,
                            bool trayAvailable)
{
    return notch(withStyle(screens, settings, trayAvailable));
}

} // namespace NotchLocator
