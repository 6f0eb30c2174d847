import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A one-line text field in the island's look: light text on a faint
// rounded box that brightens its edge while the field has focus.
TextField {
    id: field

    implicitHeight: 24
    leftPadding: 8
    rightPadding: 8
    font { family: Style.fontFamily; pixelSize: Style.bodySize + 1 }
    color: Style.primary
    placeholderTextColor: Style.tertiary
    selectionColor: "#0a84ff"
    selectedTextColor: Style.primary
    verticalAlignment: TextInput.AlignVCenter

    background: Rectangle {
        radius: 6
        color: Style.fill(0.08)
        border { width: 1; color: field.activeFocus ? Style.tertiary : "transparent" }
    }
}
