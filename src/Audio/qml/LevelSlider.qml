import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A volume slider (0…1) in the island's small size: a thin track filled
// white up to the value and a round knob.
StepSlider {
    id: control

    from: 0
    to: 1
    padding: 0
    implicitWidth: 200
    implicitHeight: 16

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        radius: height / 2
        color: Style.fill(0.2)

        Rectangle {
            width: control.handle.x + control.handle.width / 2 - control.leftPadding
            height: parent.height
            radius: parent.radius
            color: Style.primary
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 14
        height: 14
        radius: width / 2
        color: control.pressed ? "#d9d9de" : "white"
    }
}
