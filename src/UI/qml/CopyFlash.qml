import QtQuick
import Tessermoor.UI

// Which row shows "Copied" for a moment: flash(id) marks it, and the mark
// goes 1.2 s after the last flash.
QtObject {
    id: flash

    property string copiedId

    function flash(id) {
        copiedId = id
        clear.restart()
    }

    readonly property Timer clear: Timer {
        interval: Style.flashMs
        onTriggered: flash.copiedId = ""
    }
}
