import QtQuick
import Tessermoor.UI

// An entry of the "Play on" menu, with a check mark while the application
// plays there.
ContextMenuItem {
    id: entry

    property bool current: false

    leftPadding: 28
    Accessible.checked: current

    // A description longer than the menu is wide ends in an ellipsis.
    Binding {
        target: entry.contentItem
        property: "elide"
        value: Text.ElideRight
    }

    indicator: SymbolImage {
        objectName: "playOnCheck"
        x: 9
        y: (entry.height - height) / 2
        width: 14
        height: 14
        visible: entry.current
        name: "checkmark"
        size: Style.bodySize
        weight: Style.semibold
        color: Style.primary
    }
}
