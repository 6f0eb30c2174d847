pragma ComponentBehavior: Bound
import QtQuick
import Tessermoor.UI

// The clipboard module: the history, newest first, or a word on what shows
// up here while there is none.
Item {
    id: view
    objectName: "clipboardView"

    required property ClipboardStore clipboard

    readonly property bool isEmpty: clipboard.items.count === 0

    EmptyBlock {
        objectName: "clipboardEmpty"
        anchors.fill: parent
        visible: view.isEmpty
        symbol: "doc.on.clipboard"
        title: "Clipboard is empty"
        message: "Copied text, links, and images show up here."
    }

    SectionHeader {
        id: header
        objectName: "clipboardHeader"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        visible: !view.isEmpty
        title: "History"

        TextButton {
            objectName: "clipboardClear"
            text: "Clear"
            onClicked: view.clipboard.clearAll()
        }
    }

    ModuleList {
        objectName: "clipboardList"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: !view.isEmpty
        model: view.clipboard.items
        delegate: ClipboardRow {
            width: ListView.view.width
            clipboard: view.clipboard
        }
    }
}
