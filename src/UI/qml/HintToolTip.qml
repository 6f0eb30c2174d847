import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A tooltip in the island's look: shown while `shown` holds (the parent's
// hover, usually), after the usual delay.
ToolTip {
    id: tip

    property bool shown: (parent as Control)?.hovered === true

    visible: shown && text !== ""
    delay: 600
    timeout: 5000
    padding: 6
    font { family: Style.fontFamily; pixelSize: Style.bodySize }

    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Style.primary
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        color: "#2c2c2e"
        radius: 6
        border { width: 1; color: Style.quaternary }
    }
}
