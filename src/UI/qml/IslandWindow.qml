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
    required property QtObject clipboard
    required property QtObject tray
    required property QtObject cloud
    required property QtObject inbox
    required property QtObject hub
    required property QtObject relay
    required property QtObject plugins
    required property QtObject nowPlaying
    required property QtObject sharing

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
            clipboard: window.clipboard
            tray: window.tray
            cloud: window.cloud
            inbox: window.inbox
            hub: window.hub
            relay: window.relay
            plugins: window.plugins
            nowPlaying: window.nowPlaying
            sharing: window.sharing
        }
    }
}
