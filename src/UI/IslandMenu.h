#pragma once

#include <QColor>

class QMenu;

// The island's look for the menus Qt Widgets draws: the ear's context menu,
// and the tray icon's where an XEmbed tray lets the program show its own
// (a StatusNotifierItem host draws the exported menu in the desktop's
// look). Dark like the island, its text colours, its rounded corners; the
// same colours as Style's for the menus inside the island.
namespace IslandMenu {

struct Colors {
    QColor surface;
    QColor border;
    QColor text;
    QColor disabledText;
    QColor highlight;
};
const Colors& colors();
inline constexpr int cornerRadius = 8;

// Gives `menu` the island's look, before it is first shown.
void style(QMenu& menu);

} // namespace IslandMenu
