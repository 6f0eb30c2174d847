import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A small switch with its label at the right (11 regular, secondary).
Switch {
    id: control

    spacing: 6
    padding: 0
    font { family: Style.fontFamily; pixelSize: Style.bodySize }

    indicator: Rectangle {
        implicitWidth: 26
        implicitHeight: 15
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? "#30d158" : Style.fill(0.18)
        opacity: control.enabled ? 1 : 0.5

        Rectangle {
            width: parent.height - 2
            height: width
            radius: width / 2
            y: 1
            x: control.checked ? parent.width - width - 1 : 1
            color: "white"
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: Style.secondary
        verticalAlignment: Text.AlignVCenter
    }
}
