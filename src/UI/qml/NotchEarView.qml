import QtQuick
import Tessermoor.UI

// The strip over the ear, shown open or closed. A click toggles the island;
// hovering only brightens the icon; a right click shows the ear's menu. A
// file dragged over the strip opens the island, and dropping it hands the
// files to the controller (into the tray, on the files module).
MouseArea {
    id: ear
    objectName: "ear"

    required property MixerEngine engine
    required property IslandChrome chrome
    required property IslandCommands controller

    readonly property bool hovering: containsMouse
    readonly property bool fileDropTargeted: drop.containsDrag
    readonly property bool expanded: chrome.isExpanded
    // The engine's symbol for the system output.
    readonly property string symbol: engine.symbolName

    acceptedButtons: Qt.LeftButton | Qt.RightButton
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: "Tessermoor"
    Accessible.description: "Shows a volume slider for each app that is playing"

    function act(mouse) {
        if (mouse.button === Qt.RightButton)
            controller.showEarMenu()
        else
            chrome.isExpanded = !chrome.isExpanded
    }
    onClicked: (mouse) => act(mouse)
    // The second click of a double click gives no clicked(): every click on
    // the ear toggles the island.
    onDoubleClicked: (mouse) => act(mouse)

    onFileDropTargetedChanged: {
        if (!fileDropTargeted)
            return
        chrome.fileDragActive = true
        if (!chrome.isExpanded)
            chrome.isExpanded = true
    }

    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: (event) => {
            if (event.hasUrls && ear.controller.dropFiles(event.urls))
                event.acceptProposedAction()
        }
    }

    SymbolImage {
        objectName: "earIcon"
        anchors { right: parent.right; rightMargin: (ear.expanded && ear.chrome.shelfIdle ? 28 : 6) + 4 }
        width: 26
        height: Math.min(ear.height, ear.parent ? ear.parent.height : ear.height)
        name: ear.symbol
        size: 11
        opacity: ear.expanded ? 0.92 : (ear.hovering ? 0.8 : 0.46)

        Behavior on anchors.rightMargin { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
}
