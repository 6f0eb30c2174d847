import QtQuick
import Tessermoor.UI

// A row's subtitle that says "Copied" (brighter and bolder) while
// `flashing`, easing between the two looks.
Text {
    id: label

    property string normalText
    property bool flashing: false

    text: flashing ? "Copied" : normalText
    font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: flashing ? Style.semibold : Style.regular }
    color: flashing ? Style.primary : Style.secondary
    elide: Text.ElideRight

    Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
}
