import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessermoor.UI

// A link already made: a worldwide one ("globe", copy and delete on the
// service) or a Wi‑Fi one ("link", copy and revoke). Its address reads
// "Copied" for a moment after a copy.
ListRow {
    id: row
    objectName: (worldwide ? "cloudLinkRow_" : "wifiLinkRow_") + linkID

    required property var model
    // What the share view hands each row.
    required property ShareActions sharing
    required property CloudShare cloud
    required property LocalHub hub
    required property CopyFlash copyFlash
    required property bool worldwide

    // A list of records hands its entry over as modelData, a model its roles.
    readonly property var entry: model.modelData !== undefined ? model.modelData : model
    readonly property string linkID: entry.id
    readonly property string address: entry.url.toString()

    function copy() { sharing.copyLink(linkID, address) }
    function remove() {
        if (worldwide)
            sharing.deleteCloudLink(linkID)
        else
            hub.revokeShare(linkID)
    }

    menu: worldwide ? cloudMenu : null
    ContextMenu {
        id: cloudMenu
        ContextMenuItem {
            objectName: "linkMenuCopy"
            text: "Copy link"
            enabled: !row.cloud.busy
            onTriggered: row.copy()
        }
        ContextMenuItem {
            objectName: "linkMenuDelete"
            text: "Delete"
            destructive: true
            enabled: !row.cloud.busy
            onTriggered: row.remove()
        }
    }

    SymbolImage {
        Layout.preferredWidth: 40
        name: row.worldwide ? "globe" : "link"
        size: 16
        color: Style.secondary
    }

    Column {
        Layout.fillWidth: true
        spacing: 2

        Text {
            objectName: "linkFileName"
            width: parent.width
            text: row.entry.fileName
            elide: Text.ElideMiddle
            font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
            color: Style.primary
        }
        FlashLabel {
            objectName: "linkAddress"
            width: parent.width
            flashing: row.copyFlash.copiedId === row.linkID
            normalText: row.address
            elide: Text.ElideMiddle
            font.pixelSize: Style.captionSize
        }
    }

    TextButton {
        objectName: "copyButton"
        text: "Copy"
        enabled: !row.worldwide || !row.cloud.busy
        onClicked: row.copy()
    }

    TextButton {
        objectName: "deleteLinkButton"
        visible: row.worldwide
        text: "Delete"
        enabled: !row.cloud.busy
        ToolTip.text: "Delete link and remove the file from cloud storage"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: row.remove()
    }

    HoverIconButton {
        objectName: "revokeButton"
        visible: !row.worldwide
        symbol: "xmark"
        toolTip: "Stop sharing"
        onClicked: row.remove()
    }
}
