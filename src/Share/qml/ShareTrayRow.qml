import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessermoor.UI

// A tray file in the share module: its picture and name, and the button
// that makes its link ("Send" worldwide, "Link" on Wi‑Fi) beside "Delete".
ListRow {
    id: row
    objectName: "shareTrayRow_" + fileID

    required property var model
    // What the share view hands each row: its stores and its form.
    required property ShareActions sharing
    required property CloudShare cloud
    required property bool worldwide
    required property string password
    required property string emails
    required property bool canShare

    // A list of records hands its entry over as modelData, a model its roles.
    readonly property var entry: model.modelData !== undefined ? model.modelData : model
    readonly property string fileID: entry.id
    readonly property string shareText: worldwide ? "Send" : "Link"

    function share() { sharing.share(fileID, worldwide, password, emails) }
    function remove() { sharing.deleteTrayItem(fileID, worldwide) }

    menu: ContextMenu {
        ContextMenuItem {
            objectName: "shareMenuShare"
            text: row.shareText
            enabled: row.canShare
            onTriggered: row.share()
        }
        ContextMenuItem {
            objectName: "shareMenuDelete"
            text: "Delete"
            destructive: true
            enabled: !row.cloud.busy
            onTriggered: row.remove()
        }
    }

    Item {
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40

        RoundedImage {
            id: picture
            objectName: "shareTrayPicture"
            anchors.fill: parent
            source: row.entry.thumbnailSource ?? ""
            radius: Style.smallCornerRadius
            backdrop: row.hovered ? Qt.tint(Style.background, Style.fill(0.06)) : Style.background
        }
        SymbolImage {
            objectName: "shareTraySymbol"
            anchors.fill: parent
            visible: !picture.shown
            name: "doc"
            size: 18
            color: Style.secondary
        }
    }

    Column {
        Layout.fillWidth: true
        spacing: 2

        Text {
            objectName: "shareFileName"
            width: parent.width
            text: row.entry.originalName
            elide: Text.ElideMiddle
            font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
            color: Style.primary
        }
        Text {
            objectName: "sharedWorldwide"
            visible: row.worldwide && Array.from(row.sharing.sharedWorldwide).includes(row.fileID)
            text: "Shared worldwide"
            font { family: Style.fontFamily; pixelSize: Style.captionSize }
            color: Style.secondary
        }
    }

    TextButton {
        objectName: "shareButton"
        text: row.shareText
        weight: Style.semibold
        color: Style.primary
        enabled: row.canShare
        onClicked: row.share()
    }

    TextButton {
        objectName: "deleteButton"
        text: "Delete"
        enabled: !row.cloud.busy
        ToolTip.text: row.worldwide ? "Remove from tray and delete any worldwide share from cloud storage"
                                    : "Remove from tray"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: row.remove()
    }
}
