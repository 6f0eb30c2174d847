/*
 * Gives a QMenu the island's colours and rounded corners through a style sheet. The window flags
 * and transparency are set first, then the sheet is filled from the shared palette, with css
 * turning each colour into text.
 */
#include "UI/IslandMenu.h"

#include <QMenu>

namespace IslandMenu {

namespace {

QString css(const QColor& color)
{
    // The alpha is written as a fraction with three decimals, so the border colour becomes
    // "rgba(255, 255, 255, 0.120)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

} // namespace

const Colors& colors()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The designated initializers must follow the order of the fields in Colors.
    static const Colors palette{.surface = QColor(0x2c, 0x2c, 0x2e),
                                .border = QColor::fromRgbF(1, 1, 1, 0.12f),
                                .text = QColor(Qt::white),
                                .disabledText = QColor::fromRgbF(235 / 255.0f, 235 / 255.0f, 245 / 255.0f, 0.3f),
                                .highlight = QColor::fromRgbF(1, 1, 1, 0.14f)};
    return palette;
}

// Call it before the menu is visible: changing a widget's window flags hides it.
void style(QMenu& menu)
{
    // Rounded corners need the corners outside them transparent, and no
    // frame or shadow of the window system's around them.
    menu.setWindowFlags(menu.windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu.setAttribute(Qt::WA_TranslucentBackground);
    const Colors& c = colors();
    // The first arg call fills %1 to %5 in one pass, wherever they occur; the second fills the
    // marker left over, %6, with the radius.
    menu.setStyleSheet(QStringLiteral("QMenu { background-color: %1; color: %3; border: 1px solid %2;"
                                      " border-radius: %6px; padding: 4px; font-size: 13px; }"
                                      "QMenu::item { background-color: transparent; color: %3;"
                                      " padding: 5px 16px 5px 10px; border-radius: 5px; }"
                                      "QMenu::item:selected { background-color: %5; }"
                                      "QMenu::item:disabled { color: %4; }"
                                      "QMenu::separator { height: 1px; background-color: %2; margin: 4px 6px; }")
                           .arg(css(c.surface), css(c.border), css(c.text), css(c.disabledText), css(c.highlight))
                           .arg(cornerRadius));
}

} // namespace IslandMenu
