import QtQuick
import Tessermoor.UI

// Something under way with no measure of how far: a quarter of the
// progress ring, turning. Clearer on the black island than the stock
// indicator's faint dots.
ProgressRing {
    id: spinner

    property bool running: visible

    value: 0.25

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: spinner.running
    }
}
