import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessermoor.UI

// One row of a module's list: 72 high, its items laid out in a row with the
// sides inset, a light wash while the pointer is over it. A left click
// emits clicked(), and so do Space and Enter once Tab has reached the row;
// a right click opens `menu`.
Item {
    id: row

    property Menu menu: null
    property string toolTip
    // A row that can be dragged out: moving past the drag threshold with
    // the button down makes `dragging` true instead of a click.
    property bool draggable: false
    // The row the keyboard is on gets the same wash as a hovered one.
    property bool highlighted: false
    readonly property bool dragging: area.drag.active
    readonly property bool hovered: hover.hovered
    // Whether the keyboard is on the row or on a button in it.
    readonly property bool keyboardInside: {
        for (let item = Window.activeFocusItem; item; item = item.parent)
            if (item === row)
                return true
        return false
    }
    // Buttons shown only while the pointer is over the row show for the
    // keyboard too, so Tab reaches them.
    readonly property bool showsControls: hovered || keyboardInside
    default property alias content: layout.data

    signal clicked()

    implicitHeight: Style.rowHeight
    // Only Tab focuses a row (a click takes no focus), so its ring always
    // marks the keyboard's place.
    activeFocusOnTab: true
    Keys.onSpacePressed: row.clicked()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    Rectangle {
        anchors.fill: parent
        color: row.hovered || row.highlighted ? Style.fill(0.06) : "transparent"
    }

    // Hover through a handler, so buttons inside the row keep the row hovered.
    HoverHandler { id: hover }

    // What a drag moves: nothing anyone sees.
    Item { id: dragProxy }

    MouseArea {
        id: area
        objectName: "rowArea"
        anchors.fill: parent
        drag.target: row.draggable ? dragProxy : null
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                if (row.menu)
                    row.menu.popup()
            } else {
                row.clicked()
            }
        }
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        spacing: 10
    }

    FocusRing {
        shown: row.activeFocus
        // Round the row's content, inside the island's curved sides.
        outset: -2
        sideOutset: 10 - Style.sidePadding
    }

    HintToolTip {
        text: row.toolTip
        shown: row.hovered
    }
}
