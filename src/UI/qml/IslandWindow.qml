import QtQuick
import Tessermoor.UI

// The island window's root: the black outline behind the content. The window
// places both (IslandPanel): the outline follows the shelf animation, the
// content is pinned to it or fills the window.
Item {
    id: window

    required property MixerEngine engine
    required property IslandChrome chrome
    required property LoginItemStore login
    required property IslandCommands controller
    required property ClipboardStore clipboard
    required property FileTrayStore tray
    required property CloudShare cloud
    required property NotchInboxStore inbox
    required property LocalHub hub
    required property CompanionRelay relay
    required property PluginStore plugins
    required property NowPlayingStore nowPlaying
    required property ShareActions sharing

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
            login: window.login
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
