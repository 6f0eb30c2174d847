import QtQuick
import QtQuick.Controls.Basic

// A module's scrolling list: rows built as they come into view, no
// background of its own, scrolling only when its rows are taller than it.
ListView {
    id: list
    clip: true
    spacing: 0
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds
    // Shown for as long as rows are hidden, not only while scrolling.
    ScrollBar.vertical: ScrollBar {
        objectName: "moduleListBar"
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }
}
