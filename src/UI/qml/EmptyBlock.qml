import QtQuick
import Tessermoor.UI

// What a module shows when it has nothing to list: a symbol, a title and a
// line of help, centred, and under them an optional note.
Item {
    id: block

    property string symbol
    property string title
    property string message
    property string note

    Column {
        anchors { verticalCenter: parent.verticalCenter; left: parent.left; right: parent.right }
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        spacing: 6

        SymbolImage {
            width: parent.width
            name: block.symbol
            size: Style.emptySymbolSize
            color: Style.tertiary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: block.title
            font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
            color: Style.primary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: block.message
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }
        Text {
            objectName: "emptyNote"
            width: parent.width
            visible: block.note !== ""
            topPadding: 4
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: block.note
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }
    }
}
