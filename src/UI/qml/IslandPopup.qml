import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A panel over the island (the help panel): dark, rounded, with a thin
// edge, kept inside the window.
Popup {
    margins: 6
    padding: 16

    background: Rectangle {
        color: "#1c1c1e"
        radius: 10
        border { width: 1; color: Style.quaternary }
    }
}
