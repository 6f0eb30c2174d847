import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessermoor.UI

// One row of a module's list: 72 high, its items laid out in a row with the
// sides inset, a light wash while the pointer is over it. A left click
// emits clicked(); a right click opens `menu`.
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
    default property alias content: layout.data

    signal clicked()

    implicitHeight: Style.rowHeight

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

    HintToolTip {
        text: row.toolTip
        shown: row.hovered
    }
}
