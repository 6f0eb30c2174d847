import QtQuick
import Tessermoor.UI
import "Levels.js" as Levels

// An application's live level under its slider: a capsule from the left
// whose width is the square root of the peak, or nothing while the
// application is silent, muted or not playing. Only this item follows the
// meter, so a meter tick redraws the bar and nothing else of the row.
Item {
    id: bar

    property real meter: 0
    property bool active: true

    implicitHeight: 3

    Rectangle {
        objectName: "meterFill"
        readonly property real fraction: bar.active ? Levels.meterFraction(bar.meter) : 0
        visible: fraction > 0
        width: Math.max(0, bar.width * fraction)
        height: bar.height
        radius: height / 2
        color: Style.primary
        opacity: 0.85
    }
}
