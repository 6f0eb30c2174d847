pragma ComponentBehavior: Bound
import QtQuick
import Tessermoor.UI

// The files module: a place to drop files and, once the tray holds some,
// its files, newest batch first. Drops take file addresses only.
Item {
    id: view
    objectName: "fileTrayView"

    required property FileTrayStore tray
    required property IslandChrome chrome
    required property ShareActions sharing

    readonly property bool isEmpty: tray.items.count === 0
    // A drag carrying files is over the view.
    property bool dropTargeted: false

    // The local files among dropped addresses.
    function fileUrls(urls) {
        return Array.from(urls || []).filter((url) => url.toString().startsWith("file:"))
    }

    EmptyBlock {
        objectName: "trayDropZone"
        anchors.fill: parent
        visible: view.isEmpty
        symbol: "tray.and.arrow.down"
        title: view.dropTargeted ? "Drop to keep" : "Drop files here"
        message: "Files stay on this computer in the Tessermoor tray."
    }

    SectionHeader {
        id: header
        objectName: "trayHeader"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        visible: !view.isEmpty
        title: "Tray"

        TextButton {
            objectName: "trayClear"
            text: "Clear"
            onClicked: view.tray.clearAll()
        }
    }

    ModuleList {
        objectName: "trayList"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: !view.isEmpty
        model: view.tray.items
        delegate: TrayRow {
            width: ListView.view.width
            tray: view.tray
            chrome: view.chrome
            sharing: view.sharing
        }
    }

    DropArea {
        objectName: "trayDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            if (view.fileUrls(drag.urls).length === 0) {
                drag.accepted = false
                return
            }
            view.dropTargeted = true
            view.chrome.fileDragActive = true
        }
        onExited: view.dropTargeted = false
        onDropped: (drop) => {
            view.dropTargeted = false
            const files = view.fileUrls(drop.urls)
            if (files.length === 0)
                return
            view.tray.ingest(files)
            drop.acceptProposedAction()
        }
    }

    DropOutline {
        objectName: "trayDropOutline"
        anchors.fill: parent
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding; topMargin: 8; bottomMargin: 8 }
        visible: view.dropTargeted
    }
}
