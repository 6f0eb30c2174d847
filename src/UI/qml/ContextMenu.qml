import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A right-click menu in the island's look; its entries are ContextMenuItems.
Menu {
    padding: 4
    background: Rectangle {
        implicitWidth: 160
        radius: Style.smallCornerRadius
        color: Style.menuBackground
        border { width: 1; color: Style.menuBorder }
    }
}
