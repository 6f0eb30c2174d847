import QtQuick
import QtQuick.Layouts
import Tessermoor.UI

// One file of the tray: its thumbnail (its type's icon until one is made),
// its name and what a click does. A click opens it; the row can be dragged
// out onto a file manager, a browser or a chat as the stored file.
ListRow {
    id: row
    objectName: "trayRow_" + model.id

    required property var model
    required property FileTrayStore tray
    required property IslandChrome chrome
    required property ShareActions sharing

    readonly property string fileID: model.id
    property bool copiedFlash: false

    // Copies the file and says so for a moment, whether or not the copy
    // is still there; the first flash's timer ends the look.
    function copyWithFlash() {
        tray.copy(fileID)
        copiedFlash = true
        if (!flashEnd.running)
            flashEnd.start()
    }

    function shareLink() {
        if (sharing.shareWifiLink(fileID))
            chrome.activeModule = IslandModule.Share
    }

    onClicked: tray.open(fileID)
    menu: ContextMenu {
        ContextMenuItem {
            objectName: "trayMenuOpen"
            text: "Open"
            onTriggered: row.tray.open(row.fileID)
        }
        ContextMenuItem {
            objectName: "trayMenuCopy"
            text: "Copy"
            onTriggered: row.copyWithFlash()
        }
        // A folder has no link: only files can be shared.
        ContextMenuItem {
            objectName: "trayMenuShare"
            text: "Share link"
            visible: !row.model.isFolder
            height: visible ? implicitHeight : 0
            onTriggered: row.shareLink()
        }
        ContextMenuItem {
            objectName: "trayMenuReveal"
            text: "Show in Folder"
            onTriggered: row.tray.reveal(row.fileID)
        }
        ContextMenuItem {
            objectName: "trayMenuRemove"
            text: "Remove"
            destructive: true
            onTriggered: row.tray.remove(row.fileID)
        }
    }

    Timer {
        id: flashEnd
        interval: Style.flashMs
        onTriggered: row.copiedFlash = false
    }

    // Dragging the row out hands the stored file's address to whatever
    // takes the drop. The drag runs its own event loop, which ends the press
    // that started it: it starts after the change that made the press a
    // drag, not inside it, so `dragging` follows the press back to false
    // and the next press can drag again.
    draggable: true
    onDraggingChanged: if (dragging) Qt.callLater(row.dragOut)
    function dragOut() {
        dragSource.Drag.active = true // returns once the drag is dropped or given up
        dragSource.Drag.active = false
    }
    Item {
        id: dragSource
        objectName: "trayDragSource"
        Drag.dragType: Drag.Automatic
        Drag.supportedActions: Qt.CopyAction
        Drag.mimeData: { "text/uri-list": row.model.fileUrl.toString() }
        Drag.imageSource: row.model.thumbnailSource
    }

    RoundedImage {
        objectName: "trayIcon"
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        source: row.model.thumbnailSource
        radius: Style.smallCornerRadius
        backdrop: row.hovered ? Qt.tint(Style.background, Style.fill(0.06)) : Style.background
    }

    Column {
        Layout.fillWidth: true
        spacing: 4

        Text {
            objectName: "trayName"
            width: parent.width
            text: row.model.originalName
            elide: Text.ElideMiddle
            font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
            color: Style.primary
        }
        FlashLabel {
            objectName: "traySubtitle"
            width: parent.width
            flashing: row.copiedFlash
            normalText: "Click to open"
        }
    }

    HoverIconButton {
        objectName: "trayCopy"
        visible: row.showsControls
        symbol: "doc.on.doc"
        toolTip: "Copy"
        onClicked: row.copyWithFlash()
    }
    HoverIconButton {
        objectName: "trayRemove"
        visible: row.showsControls
        symbol: "xmark"
        toolTip: "Remove"
        onClicked: row.tray.remove(row.fileID)
    }
}
