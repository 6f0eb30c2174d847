import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A plain text button of a header: small, medium weight, secondary until
// hovered.
AbstractButton {
    id: button

    implicitWidth: label.implicitWidth
    implicitHeight: 22
    hoverEnabled: true
    Accessible.name: text

    contentItem: Text {
        id: label
        text: button.text
        font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: Style.medium }
        color: button.hovered ? Style.primary : Style.secondary
        verticalAlignment: Text.AlignVCenter
    }
}
