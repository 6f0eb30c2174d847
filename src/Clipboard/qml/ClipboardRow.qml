import QtQuick
import QtQuick.Layouts
import Tessermoor.UI

// One entry of the clipboard history: its kind's symbol (or the image
// itself), its title and kind, a pin when it is pinned. A click copies it
// back; it then says "Copied" for a moment.
ListRow {
    id: row
    objectName: "clipboardRow_" + model.id

    required property var model
    required property ClipboardStore clipboard

    readonly property string itemID: model.id
    readonly property bool justCopied: clipboard.copiedItemID === itemID
    readonly property bool isImage: model.kind === ClipboardItem.Image
    readonly property bool pinned: model.pinned

    toolTip: "Click to copy"
    onClicked: clipboard.copy(itemID)
    menu: ContextMenu {
        ContextMenuItem {
            objectName: "clipboardMenuCopy"
            text: "Copy"
            onTriggered: row.clipboard.copy(row.itemID)
        }
        ContextMenuItem {
            objectName: "clipboardMenuPin"
            text: row.pinned ? "Unpin" : "Pin"
            onTriggered: row.clipboard.setPinned(row.itemID, !row.pinned)
        }
        ContextMenuItem {
            objectName: "clipboardMenuRemove"
            text: "Remove"
            destructive: true
            onTriggered: row.clipboard.remove(row.itemID)
        }
    }

    Item {
        Layout.preferredWidth: Style.rowIconSize
        Layout.preferredHeight: Style.rowIconSize

        RoundedImage {
            id: picture
            objectName: "clipboardPicture"
            anchors.fill: parent
            // Read again each time the row is built: the file may be gone.
            source: row.isImage ? row.model.imageSource : ""
            radius: 6
            backdrop: row.hovered || row.highlighted ? Qt.tint(Style.background, Style.fill(0.06)) : Style.background
        }
        SymbolImage {
            objectName: "clipboardSymbol"
            anchors.fill: parent
            visible: !picture.shown
            name: row.isImage ? "photo" : row.model.kind === ClipboardItem.Url ? "link" : "doc.on.doc"
            size: 15
            color: Style.secondary
        }
    }

    Column {
        Layout.fillWidth: true
        spacing: 4

        Text {
            objectName: "clipboardTitle"
            width: parent.width
            text: row.model.displayTitle
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
            color: Style.primary
        }
        FlashLabel {
            objectName: "clipboardSubtitle"
            width: parent.width
            flashing: row.justCopied
            normalText: row.isImage ? "Image" : row.model.kind === ClipboardItem.Url ? "Link" : "Text"
        }
    }

    SymbolImage {
        objectName: "clipboardPinned"
        visible: row.pinned
        name: "pin"
        size: 12
        color: Style.secondary
    }

    HoverIconButton {
        objectName: "clipboardRemove"
        visible: row.showsControls
        symbol: "xmark"
        toolTip: "Remove"
        onClicked: row.clipboard.remove(row.itemID)
    }
}
