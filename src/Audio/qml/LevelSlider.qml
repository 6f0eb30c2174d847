import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A volume slider (0…1) in the island's small size: a thin track lit up to
// the value and a round knob.
Slider {
    id: control

    from: 0
    to: 1
    padding: 0
    implicitWidth: 200
    implicitHeight: 16
    focusPolicy: Qt.NoFocus

    // The lit part of the track.
    readonly property color fill: "#0a84ff"

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        width: control.availableWidth
        height: 4
        radius: height / 2
        color: Style.quaternary

        Rectangle {
            width: control.handle.x + control.handle.width / 2 - control.leftPadding
            height: parent.height
            radius: parent.radius
            color: control.fill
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
