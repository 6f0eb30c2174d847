pragma ComponentBehavior: Bound
import QtQuick
import Tessermoor.UI

// The clipboard module: the history, pinned entries first, or a word on
// what shows up here while there is none. Typing narrows the list; Up and
// Down move a highlight, Enter copies the highlighted entry and asks the
// island to close, Delete removes it, Escape clears what was typed (and,
// with nothing typed, is left to the island, which closes).
Item {
    id: view
    objectName: "clipboardView"

    required property ClipboardStore clipboard

    // Enter copied an entry: the user wants to paste it now.
    signal closeRequested()

    readonly property bool filtering: clipboard.filter.length > 0
    readonly property bool isEmpty: clipboard.items.count === 0 && !filtering
    // The highlight shows once the keyboard is used in the view.
    property bool keyboardUsed: false

    function moveHighlight(step) {
        if (list.count === 0)
            return
        keyboardUsed = true
        list.currentIndex = Math.max(0, Math.min(list.count - 1, list.currentIndex + step))
        list.positionViewAtIndex(list.currentIndex, ListView.Contain)
    }

    function highlightedID() {
        const row = list.currentItem as ClipboardRow
        return row && list.count > 0 ? row.itemID : ""
    }

    function copyHighlighted() {
        const id = highlightedID()
        if (id === "")
            return
        clipboard.copy(id)
        closeAfterFlash.restart()
    }

    function removeHighlighted() {
        const id = highlightedID()
        if (id === "")
            return
        keyboardUsed = true
        clipboard.remove(id)
    }

    // A fresh view starts unfiltered, with the keyboard on the filter.
    Component.onCompleted: {
        clipboard.filter = ""
        field.forceActiveFocus()
    }

    // Long enough to see the row say "Copied".
    Timer {
        id: closeAfterFlash
        interval: 250
        onTriggered: {
            view.clipboard.filter = ""
            view.keyboardUsed = false
            view.closeRequested()
        }
    }

    // A new filter starts the highlight again at the top.
    Connections {
        target: view.clipboard
        function onFilterChanged() { list.currentIndex = 0 }
    }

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
        title: view.filtering ? "" : "History"

        TextButton {
            objectName: "clipboardClear"
            text: "Clear"
            onClicked: view.clipboard.clearAll()
        }
    }

    // Holds the keyboard all the time; seen only while it holds text.
    InputField {
        id: field
        objectName: "clipboardFilter"
        anchors { left: parent.left; leftMargin: Style.sidePadding; right: parent.right; rightMargin: 80 }
        anchors.verticalCenter: header.verticalCenter
        visible: view.filtering
        text: view.clipboard.filter
        placeholderText: "Filter"
        onTextEdited: {
            view.keyboardUsed = true
            view.clipboard.filter = text
        }

        Keys.onUpPressed: view.moveHighlight(-1)
        Keys.onDownPressed: view.moveHighlight(1)
        Keys.onReturnPressed: view.copyHighlighted()
        Keys.onEnterPressed: view.copyHighlighted()
        Keys.onDeletePressed: view.removeHighlighted()
        Keys.onEscapePressed: (event) => {
            // With nothing typed, Escape is the island's.
            event.accepted = view.filtering
            if (view.filtering)
                view.clipboard.filter = ""
        }
    }

    ModuleList {
        id: list
        objectName: "clipboardList"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: !view.isEmpty
        model: view.clipboard.items
        delegate: ClipboardRow {
            width: ListView.view.width
            clipboard: view.clipboard
            highlighted: ListView.isCurrentItem && view.keyboardUsed
        }
    }

    Text {
        objectName: "clipboardNoMatch"
        anchors { fill: list; leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        visible: view.filtering && list.count === 0
        text: "Nothing in the history matches \u201c" + view.clipboard.filter + "\u201d."
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        font { family: Style.fontFamily; pixelSize: Style.bodySize }
        color: Style.secondary
    }
}
