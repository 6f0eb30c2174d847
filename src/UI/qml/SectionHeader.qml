import QtQuick
import Tessermoor.UI

// A module's header, 32 high with the sides inset: the title on the left,
// the items declared inside it (text buttons) on the right.
Item {
    id: header

    property string title
    default property alias trailing: buttons.data

    implicitHeight: Style.headerHeight

    Text {
        anchors { left: parent.left; leftMargin: Style.sidePadding; verticalCenter: parent.verticalCenter }
        anchors { right: buttons.left; rightMargin: 8 }
        text: header.title
        elide: Text.ElideRight
        font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
        color: Style.primary
    }

    Row {
        id: buttons
        anchors { right: parent.right; rightMargin: Style.sidePadding; verticalCenter: parent.verticalCenter }
        spacing: 12
    }
}
