import QtQuick
import Tessermoor.UI

// Where a drop will land: a dashed rounded outline (6 on, 4 off, 1.5 wide,
// primary at 35 %) drawn just inside the item. It takes no clicks.
Canvas {
    id: outline

    property real radius: Style.cornerRadius

    onPaint: {
        const context = getContext("2d")
        context.reset()
        const inset = 0.75 // half the line: the stroke stays inside
        context.lineWidth = 1.5
        context.setLineDash([6 / 1.5, 4 / 1.5]) // in line widths
        context.strokeStyle = Qt.rgba(1, 1, 1, 0.35)
        context.beginPath()
        context.roundedRect(inset, inset, width - 2 * inset, height - 2 * inset, radius, radius)
        context.stroke()
    }
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
}
