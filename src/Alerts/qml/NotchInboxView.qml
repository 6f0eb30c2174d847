pragma ComponentBehavior: Bound
import QtQuick
import Tessermoor.UI

// The alerts module: the program's notices, newest first. Showing it asks
// once per run for banner permission and marks every alert read, so only
// alerts that arrive while it is on screen show as unread.
Item {
    id: view
    objectName: "inboxView"

    required property NotchInboxStore inbox

    readonly property bool isEmpty: inbox.items.count === 0

    Component.onCompleted: {
        inbox.requestAuthorizationIfNeeded()
        inbox.markAllRead()
    }

    EmptyBlock {
        objectName: "inboxEmpty"
        anchors.fill: parent
        visible: view.isEmpty
        symbol: "bell"
        title: "No alerts yet"
        message: "Tray drops, audio permission, and Tessermoor notices show up here."
        note: view.inbox.bannersDenied ? "System banners are off in Notification settings." : ""
    }

    SectionHeader {
        id: header
        objectName: "inboxHeader"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        visible: !view.isEmpty
        title: "Alerts"

        TextButton {
            objectName: "inboxMarkRead"
            visible: view.inbox.unreadCount > 0
            text: "Mark read"
            onClicked: view.inbox.markAllRead()
        }
        TextButton {
            objectName: "inboxClear"
            text: "Clear"
            onClicked: view.inbox.clearAll()
        }
    }

    ModuleList {
        objectName: "inboxList"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: !view.isEmpty
        model: view.inbox.items
        delegate: AlertRow {
            width: ListView.view.width
            inbox: view.inbox
        }
    }
}
