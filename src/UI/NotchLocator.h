#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

class Preferences;

// One screen as the island sees it, in global points with y upward (origin at
// the primary screen's lower-left corner; see ScreenSpace for the conversion
// from Qt's coordinates). A plain value, so the geometry needs no QScreen.
struct ScreenGeometry {
    QString name; // QScreen::name(), to find the screen again
    QRectF frame;
    QRectF visibleFrame; // the frame less the panels and docks reserved along its edges
    // The top areas left and right of a camera housing; screens that have
    // none (every Linux screen) leave them empty.
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;
    double safeAreaTopInset = 0;

    bool operator==(const ScreenGeometry&) const = default;
};

// A screen and its notch rectangle in global points; the rectangle's top edge
// is the screen's top edge.
struct Notch {
    ScreenGeometry screen;
    QRectF rect;

    bool operator==(const Notch&) const = default;
};

// How the island shows itself: hugging a (virtual) notch at the top of the
// primary screen, or hanging under a tray icon. `Auto` picks the tray where a
// system tray exists, so that a desktop without one still shows the island.
enum class IslandStyle { Auto, Notch, Tray };

// The preferences "islandStyle" ("auto", "notch" or "tray") and "notchWidth".
struct IslandStyleSettings {
    static constexpr double defaultNotchWidth = 200;

    IslandStyle style = IslandStyle::Auto;
    double notchWidth = defaultNotchWidth;

    // Unknown styles read as Auto; a width that is not a positive number
    // reads as the default.
    static IslandStyleSettings read(const Preferences& preferences);
};

namespace NotchLocator {

inline constexpr double minimumNotchHeight = 24;

// The first screen in `screens` (the primary first) whose auxiliary top areas
// and the gap between them are each wider than 40 points; nothing when none
// qualifies.
std::optional<Notch> notch(const QList<ScreenGeometry>& screens);

// `Auto` resolved: the tray when one is available, else the notch.
IslandStyle resolvedStyle(IslandStyle style, bool trayAvailable);

// The screens as the island should treat them. In notch style the primary
// screen (the first) gets a virtual notch centred at its top, `notchWidth`
// wide and as tall as the area reserved along its top edge: the areas either
// side of it become its auxiliary areas. In tray style no screen has a notch.
QList<ScreenGeometry> withStyle(QList<ScreenGeometry> screens, const IslandStyleSettings& settings, bool trayAvailable);

// notch(withStyle(…)): where the island goes on this desktop.
std::optional<Notch> locate(const QList<ScreenGeometry>& screens, const IslandStyleSettings& settings,
                            bool trayAvailable);

} // namespace NotchLocator
