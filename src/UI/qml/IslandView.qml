import QtQuick
import Tessermoor.UI

// The open island below the ear: the module tabs, the active module's view
// and the footer. `rootView` is the NotchRootView, which holds every store; each
// module view is handed only the stores it shows.
Item {
    id: island
    objectName: "islandView"

    required property NotchRootView rootView
    readonly property IslandChrome chrome: rootView.chrome

    // The modules' tabs, in tab order.
    readonly property var tabs: [
        { module: IslandModule.Volume, symbol: "speaker.wave.2", title: "Volume" },
        { module: IslandModule.Clipboard, symbol: "doc.on.clipboard", title: "Clipboard" },
        { module: IslandModule.Files, symbol: "tray", title: "Files" },
        { module: IslandModule.Media, symbol: "music.note", title: "Media" },
        { module: IslandModule.Share, symbol: "link", title: "Share" },
        { module: IslandModule.Companion, symbol: "iphone", title: "Companion" },
        { module: IslandModule.Alerts, symbol: "bell", title: "Alerts" },
        { module: IslandModule.Plugins, symbol: "puzzlepiece.extension", title: "Plugins" }
    ]

    Row {
        id: tabs
        objectName: "tabs"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        // The tabs sit at the bottom of the bar.
        anchors { topMargin: Style.tabBarHeight - Style.tabHeight; leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        height: Style.tabHeight
        spacing: 2

        // The tab and module view components reach this view by its id.
        // Qt 6.4's Loader cannot load components bound to their file
        // (pragma ComponentBehavior: Bound), and its qmllint takes such a
        // reach from an unbound component for an unknown name.
        // qmllint disable unqualified
        Repeater {
            model: island.tabs
            ModuleTab {
                required property var modelData
                width: (tabs.width - tabs.spacing * (island.tabs.length - 1)) / island.tabs.length
                height: tabs.height
                module: modelData.module
                symbol: modelData.symbol
                title: modelData.title
                chrome: island.rootView.chrome
                tray: island.rootView.tray
            }
        }
        // qmllint enable unqualified
    }

    Loader {
        id: body
        objectName: "moduleBody"
        anchors { top: parent.top; topMargin: Style.tabBarHeight; left: parent.left; right: parent.right; bottom: footer.top }
        clip: true
        sourceComponent: {
            switch (island.chrome.activeModule) {
            case IslandModule.Volume: return volumeView
            case IslandModule.Clipboard: return clipboardView
            case IslandModule.Files: return fileTrayView
            case IslandModule.Media: return mediaView
            case IslandModule.Share: return shareView
            case IslandModule.Companion: return companionView
            case IslandModule.Alerts: return inboxView
            case IslandModule.Plugins: return pluginsView
            }
            return null
        }
    }

    // The island's quit key, wherever the keyboard is in it.
    Shortcut {
        sequences: ["Ctrl+Q"]
        onActivated: island.rootView.controller.quit()
    }

    IslandFooter {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        engine: island.rootView.engine
        chrome: island.rootView.chrome
        controller: island.rootView.controller
    }

    // qmllint disable unqualified
    Component { id: volumeView; VolumeView { engine: island.rootView.engine } }
    Component {
        id: clipboardView
        ClipboardView {
            clipboard: island.rootView.clipboard
            onCloseRequested: island.rootView.engine.isExpanded = false
        }
    }
    Component {
        id: fileTrayView
        FileTrayView { tray: island.rootView.tray; chrome: island.rootView.chrome; sharing: island.rootView.sharing }
    }
    Component { id: mediaView; MediaView { nowPlaying: island.rootView.nowPlaying } }
    Component {
        id: shareView
        ShareView {
            tray: island.rootView.tray
            cloud: island.rootView.cloud
            hub: island.rootView.hub
            sharing: island.rootView.sharing
            chrome: island.rootView.chrome
        }
    }
    Component {
        id: companionView
        CompanionView { hub: island.rootView.hub; relay: island.rootView.relay; sharing: island.rootView.sharing }
    }
    Component { id: inboxView; NotchInboxView { inbox: island.rootView.inbox } }
    Component { id: pluginsView; PluginsView { plugins: island.rootView.plugins; engine: island.rootView.engine } }
    // qmllint enable unqualified
}
