import QtQuick
import QtQuick.Controls.Basic

// A module's scrolling list: rows built as they come into view, no
// background of its own, scrolling only when its rows are taller than it.
ListView {
    clip: true
    spacing: 0
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
}
