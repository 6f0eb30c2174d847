import QtQuick
import Tessermoor.UI

// The ring around the control the keyboard is on, in the island's accent
// colour. Its owner shows it only for focus that came from the keyboard
// (a control's visualFocus), so a click never draws it. Shown inside a list,
// it scrolls the list until its owner is in view.
Rectangle {
    id: ring
    objectName: "focusRing"

    property bool shown: false
    // Outside the owner's edges (negative: inside them, for rows that fill
    // a clipped list and the island's width).
    property real outset: 3
    property real sideOutset: outset

    anchors.fill: parent
    anchors { topMargin: -outset; bottomMargin: -outset; leftMargin: -sideOutset; rightMargin: -sideOutset }
    radius: Style.smallCornerRadius / 2 + Math.max(outset, 0)
    color: "transparent"
    border { width: 2; color: Style.accent }
    visible: shown
    z: 1

    onShownChanged: if (shown) revealInList()

    // The nearest list (or other flickable) around the owner scrolls just
    // far enough to show all of it.
    function revealInList() {
        const owner = ring.parent
        for (let list = owner ? owner.parent : null; list; list = list.parent) {
            if (!(list instanceof Flickable))
                continue
            const top = owner.mapToItem(list.contentItem, 0, 0).y
            const bottom = top + owner.height
            if (top < list.contentY)
                list.contentY = top
            else if (bottom > list.contentY + list.height)
                list.contentY = bottom - list.height
            return
        }
    }
}
