import QtQuick
import Tessermoor.UI

// A picture filling its box, cropped, with rounded corners: the corners are
// painted over in `backdrop`, the colour behind the box. `shown` is true
// once the picture has loaded.
Item {
    id: box

    property alias source: picture.source
    property real radius: 6
    property color backdrop: Style.background
    readonly property bool shown: picture.status === Image.Ready

    Image {
        id: picture
        anchors.fill: parent
        visible: box.shown
        fillMode: Image.PreserveAspectCrop
        sourceSize { width: box.width * 2; height: box.height * 2 }
        asynchronous: true
        cache: false
    }

    Canvas {
        id: corners
        anchors.fill: parent
        visible: box.shown
        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.fillStyle = box.backdrop
            context.fillRule = Qt.OddEvenFill
            context.beginPath()
            context.rect(0, 0, width, height)
            context.roundedRect(0, 0, width, height, box.radius, box.radius)
            context.fill()
        }
        Connections {
            target: box
            function onBackdropChanged() { corners.requestPaint() }
        }
    }
}
