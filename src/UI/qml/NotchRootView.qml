import QtQuick

// The island's content: the ear strip on top and, while the island is open,
// the body below it (a placeholder until the module views exist).
Item {
    id: root

    required property QtObject engine
    required property QtObject chrome
    required property QtObject controller

    readonly property bool expanded: engine.isExpanded
    // The body appears once the outline has started to grow, or at once when
    // the island opened without an animation.
    readonly property bool showsBody: expanded && (chrome.shelfReady || chrome.shelfIdle)

    MouseArea {
        id: ear
        objectName: "ear"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 32
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        function act(mouse) {
            if (mouse.button === Qt.RightButton)
                root.controller.showEarMenu()
            else
                root.engine.isExpanded = !root.engine.isExpanded
        }
        onClicked: (mouse) => act(mouse)
        // The second click of a double click gives no clicked(): every
        // click on the ear toggles the island.
        onDoubleClicked: (mouse) => act(mouse)

        Text {
            objectName: "earIcon"
            anchors { right: parent.right; rightMargin: root.expanded && root.chrome.shelfIdle ? 28 : 6 }
            y: 0
            width: 26
            height: Math.min(ear.height, root.height)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.family: "Material Icons"
            font.pixelSize: 14
            text: root.controller.earGlyph
            color: "white"
            opacity: root.expanded ? 0.92 : (ear.containsMouse ? 0.8 : 0.46)

            Behavior on anchors.rightMargin { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }
    }

    Item {
        objectName: "body"
        anchors { top: ear.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: root.showsBody

        Text {
            anchors.centerIn: parent
            text: "Tessermoor"
            color: "white"
            opacity: 0.6
            font.pixelSize: 13
        }
    }
}
