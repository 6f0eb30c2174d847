import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A volume slider, 0…1: a thin track filled white up to the value and a
// small round knob.
Slider {
    id: control

    from: 0
    to: 1
    padding: 0
    implicitHeight: 16
    implicitWidth: 200

    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4

        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Style.fill(0.2)
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Style.primary
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 14
        height: 14
        radius: 7
        color: control.pressed ? "#e5e5ea" : "white"
    }
}
