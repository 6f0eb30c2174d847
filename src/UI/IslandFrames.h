#pragma once

#include "UI/NotchLocator.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Where the island window goes, in global points with y upward. Pure
// functions of the screens, the notch and the content's height.
namespace IslandFrames {

inline constexpr double expandedWidth = 508; // the panel over a notch
inline constexpr double statusWidth = 480; // the panel under a tray icon

// Over the notch: collapsed, the notch plus 6 points to its left and a
// 32-point ear to its right; expanded, the 508-wide panel hanging from the
// top edge, centred on the notch but never within 6 points of a screen edge,
// and never taller than the screen less 16 points.
QRectF islandFrame(const Notch& notch, bool expanded, double contentHeight);

// What the panel hangs from in tray style: the tray icon's rectangle when
// the tray reports one, else the pointer at the click (hosts that report no
// icon geometry), else nothing.
struct StatusAnchor {
    std::optional<QRectF> icon;
    std::optional<QPointF> pointer;
};

// Centred 6 points below the anchor (6 points above it when the anchor is in
// the lower half of its screen, under a bottom panel) and kept 8 points
// inside that screen. Without an anchor, centred on the primary screen (the
// first) 8 points below its visible area's top.
QRectF statusFrame(const QSizeF& size, const StatusAnchor& anchor, const QList<ScreenGeometry>& screens);

} // namespace IslandFrames

// The height each module's expanded content asks for. `notice` is whether the
// engine shows a notice (32 points more); lists grow 72 points a row up to
// five rows.
namespace ContentHeight {

double volume(int apps, bool captureWarning, bool notice);
double clipboard(int entries, bool notice);
double files(int trayFiles, bool notice);
// `switcher`: a row of players to pick from shows under the controls.
double media(bool notice, bool switcher = false);
// `items`: tray files, cloud share links and local share links together;
// `error`: an error line shows under the list, in room of its own;
// `worldwide`: the worldwide mode's controls (or the connect form) show
// under the mode picker.
double share(int items, bool notice, bool error = false, bool worldwide = true);
double companion(bool notice);
double alerts(int alerts, bool notice);
// `unreadable`: plugin files that did not load, listed under the plugins
// (room for four at most).
double plugins(int plugins, bool notice, int unreadable = 0);

} // namespace ContentHeight
