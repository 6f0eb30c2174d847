pragma ComponentBehavior: Bound
import QtQuick
import Tessermoor.UI

// Which row shows "Copied" for a moment: flash(id) marks it, and 1.2 s
// later that flash clears the mark if it is still its own. Each flash
// clears only itself, so after two quick flashes of one row the mark goes
// 1.2 s after the first, and a later flash of another row is left alone.
QtObject {
    id: flash

    property string copiedId

    function flash(id) {
        copiedId = id
        clearLater.createObject(flash, { "markedId": id })
    }

    readonly property Component clearLater: Component {
        Timer {
            property string markedId
            interval: Style.flashMs
            running: true
            onTriggered: {
                if (flash.copiedId === markedId)
                    flash.copiedId = ""
                destroy()
            }
        }
    }
}
