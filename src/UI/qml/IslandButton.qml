import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A button of the island: a click, Space or Enter presses it. Tab reaches
// it and draws the focus ring; a click leaves the focus where it was (in a
// filter field, say).
AbstractButton {
    id: button

    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing { shown: button.visualFocus }
}
