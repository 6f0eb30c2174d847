import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tessermoor.UI

// A tooltip in the island's look: shown while `shown` holds (the parent's
// hover, usually), after the usual delay.
ToolTip {
    id: tip

    // The control it hangs on, if it is one (a MouseArea's tooltip sets
    // `shown` itself): any control, so the templates' type (the style's
    // Control is a type of its own that no button derives from).
    readonly property T.Control control: parent as T.Control
    property bool shown: control?.hovered === true

    visible: shown && text !== ""
    delay: 600
    timeout: 5000
    padding: 6
    // The window is the island's whole frame, but the island shows only
    // inside its outline: the shoulders of a tab over the top edge take up
    // to 14 points off each side, and the lower corners round off up to 32
    // points. Kept this far from the window's sides and bottom, a tooltip
    // stays whole inside the outline (shrunk and wrapped when it is wider).
    leftMargin: Style.toolTipSideMargin
    rightMargin: Style.toolTipSideMargin
    bottomMargin: Style.toolTipBottomMargin
    font { family: Style.fontFamily; pixelSize: Style.bodySize }

    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Style.primary
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        color: Style.menuBackground
        radius: 6
        border { width: 1; color: Style.quaternary }
    }
}
