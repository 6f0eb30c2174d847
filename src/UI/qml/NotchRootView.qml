import QtQuick
import Tessermoor.UI

// The island's content: the ear strip on top and, while the island is open,
// the island view below it. The content shows only once the outline has
// started to grow (shelfReady), or at once when the island opened without an
// animation; closing removes it at once.
Item {
    id: root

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

    property bool reveal: false
    property bool holdContent: false
    // The island view's type, loaded ahead of the first opening.
    property Component preloaded: null

    function syncReveal(expanded, animate) {
        const show = expanded && !animate
        holdContent = show
        reveal = show
    }

    function showContent() {
        holdContent = true
        reveal = true
    }

    Component.onCompleted: syncReveal(chrome.isExpanded, false)

    Connections {
        target: root.chrome
        function onIsExpandedChanged() {
            // The help panel goes with the island (the footer goes first).
            if (!root.chrome.isExpanded)
                root.chrome.infoOpen = false
            root.syncReveal(root.chrome.isExpanded, true)
        }
        function onShelfReadyChanged() {
            if (root.chrome.shelfReady && root.chrome.isExpanded)
                root.showContent()
        }
        function onShelfIdleChanged() {
            if (root.chrome.shelfIdle && root.chrome.isExpanded && !root.holdContent)
                root.showContent()
        }
    }

    NotchEarView {
        id: ear
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: Style.earHeight
        engine: root.engine
        chrome: root.chrome
        controller: root.controller
    }

    Loader {
        id: body
        objectName: "body"
        anchors { top: ear.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        active: root.holdContent && root.chrome.isExpanded
        opacity: root.reveal ? 1 : 0
        // Made from its file when the island first opens: a collapsed island
        // loads none of the module views and controls it does not show.
        Component.onCompleted: setSource("IslandView.qml", { rootView: root })
    }

    // Once the collapsed island shows, its views load in the background, so
    // the first opening does not wait for them.
    Timer {
        interval: 1000
        running: !root.preloaded && !body.item
        onTriggered: root.preloaded = Qt.createComponent("IslandView.qml", Component.Asynchronous)
    }
}
