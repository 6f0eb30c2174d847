import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A plain text button: small, medium weight, secondary until hovered
// (unless told otherwise), faded while disabled.
IslandButton {
    id: button

    property int size: Style.bodySize
    property int weight: Style.medium
    property color color: Style.secondary

    implicitWidth: implicitContentWidth
    implicitHeight: 22
    hoverEnabled: true
    Accessible.name: text

    contentItem: Text {
        text: button.text
        font { family: Style.fontFamily; pixelSize: button.size; weight: button.weight }
        color: button.hovered ? Style.primary : button.color
        opacity: button.enabled ? 1 : 0.4
        verticalAlignment: Text.AlignVCenter
    }
}
