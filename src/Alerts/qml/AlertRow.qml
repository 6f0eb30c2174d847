import QtQuick
import QtQuick.Layouts
import Tessermoor.UI

// One alert: its kind's symbol, title and body, bolder and brighter while
// unread. A click marks it read.
ListRow {
    id: row
    objectName: "alertRow_" + model.id

    required property var model
    required property NotchInboxStore inbox
    // Changes as time passes, so the time text is worked out again.
    property int minute: 0

    readonly property string alertID: model.id
    readonly property bool unread: !model.isRead

    onClicked: inbox.markRead(alertID)
    menu: ContextMenu {
        ContextMenuItem {
            objectName: "alertMenuMarkRead"
            text: "Mark read"
            onTriggered: row.inbox.markRead(row.alertID)
        }
        ContextMenuItem {
            objectName: "alertMenuDismiss"
            text: "Dismiss"
            destructive: true
            onTriggered: row.inbox.dismiss(row.alertID)
        }
    }

    SymbolImage {
        objectName: "alertSymbol"
        Layout.preferredWidth: Style.rowIconSize
        Layout.preferredHeight: Style.rowIconSize
        name: {
            switch (row.model.kind) {
            case NotchAlert.Tray: return "tray.and.arrow.down"
            case NotchAlert.Clipboard: return "doc.on.clipboard"
            case NotchAlert.Audio: return "speaker.wave.2"
            }
            return "bell"
        }
        size: 14
        color: row.unread ? Style.primary : Style.secondary
    }

    Column {
        Layout.fillWidth: true
        spacing: 4

        Item {
            width: parent.width
            height: title.implicitHeight

            Text {
                id: title
                objectName: "alertTitle"
                anchors { left: parent.left; right: when.left; rightMargin: 8 }
                text: row.model.title
                elide: Text.ElideRight
                font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: row.unread ? Style.semibold : Style.medium }
                color: Style.primary
            }
            Text {
                id: when
                objectName: "alertWhen"
                anchors { right: parent.right; baseline: title.baseline }
                text: row.minute, row.inbox.whenText(row.model.createdAt)
                font { family: Style.fontFamily; pixelSize: Style.captionSize }
                color: Style.secondary
            }
        }
        Text {
            objectName: "alertBody"
            width: parent.width
            text: row.model.body
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }
    }

    HoverIconButton {
        objectName: "alertDismiss"
        visible: row.showsControls
        symbol: "xmark"
        toolTip: "Dismiss"
        onClicked: row.inbox.dismiss(row.alertID)
    }
}
