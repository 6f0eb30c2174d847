import QtQuick
import Tessermoor.UI

// How far a task has gone, 0…1, as an arc growing clockwise from the top
// over a faint full circle.
Canvas {
    id: ring

    property real value: 0

    implicitWidth: 16
    implicitHeight: 16
    onValueChanged: requestPaint()

    onPaint: {
        const context = getContext("2d")
        context.reset()
        const line = 2
        const radius = Math.min(width, height) / 2 - line / 2
        context.lineWidth = line
        context.strokeStyle = Style.fill(0.18)
        context.beginPath()
        context.arc(width / 2, height / 2, radius, 0, 2 * Math.PI)
        context.stroke()
        context.strokeStyle = Style.primary
        context.beginPath()
        const start = -Math.PI / 2
        context.arc(width / 2, height / 2, radius, start, start + 2 * Math.PI * Math.max(0, Math.min(ring.value, 1)))
        context.stroke()
    }
}
