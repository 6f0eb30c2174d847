import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// An entry of a ContextMenu; a destructive one (remove, dismiss) is red.
MenuItem {
    id: entry

    property bool destructive: false

    implicitHeight: 26
    leftPadding: 10
    rightPadding: 10

    contentItem: Text {
        text: entry.text
        font { family: Style.fontFamily; pixelSize: Style.rowTitleSize }
        color: entry.destructive ? Style.destructive : Style.primary
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 5
        color: entry.highlighted ? Style.menuHighlight : "transparent"
    }
}
