import QtQuick
import Tessermoor.UI

// The island window's root: the black outline behind the content. The window
// places both (IslandPanel): the outline follows the shelf animation, the
// content is pinned to it or fills the window.
Item {
    id: window

    required property QtObject engine
    required property QtObject chrome
    required property QtObject controller

    IslandOutline {
        objectName: "outline"
        anchors.fill: parent
    }

    Item {
        objectName: "content"
        clip: true

        NotchRootView {
            anchors.fill: parent
            engine: window.engine
            chrome: window.chrome
            controller: window.controller
        }
    }
}
