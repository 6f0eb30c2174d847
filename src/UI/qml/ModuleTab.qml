import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// One module's tab: its symbol, bold and bright while the module is active.
// Clicking (or Space or Enter) selects the module. A file dragged over a tab selects its module;
// only the files and share tabs take the drop (into the tray).
IslandButton {
    id: tab
    objectName: "tab_" + title

    required property int module
    required property string symbol
    required property string title
    required property IslandChrome chrome
    required property FileTrayStore tray

    readonly property bool active: chrome.activeModule === module
    // Files dropped here land in the tray.
    readonly property bool takesFiles: module === IslandModule.Files || module === IslandModule.Share

    Accessible.name: title
    Accessible.selectable: true
    Accessible.selected: active
    hoverEnabled: true

    onClicked: chrome.activeModule = module

    background: Rectangle {
        radius: Style.smallCornerRadius
        color: Style.fill(0.12)
        visible: tab.active && tab.chrome.fileDragActive && tab.takesFiles
    }

    contentItem: SymbolImage {
        name: tab.symbol
        size: 11
        weight: tab.active ? Style.semibold : Style.medium
        color: tab.active ? Style.primary : Style.secondary
    }

    HintToolTip {
        text: tab.title
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: {
            tab.chrome.fileDragActive = true
            if (!tab.active)
                tab.chrome.activeModule = tab.module
        }
        onDropped: (event) => {
            if (!tab.takesFiles || !event.hasUrls || event.urls.length === 0)
                return
            tab.chrome.activeModule = tab.module
            tab.tray.ingest(event.urls)
            event.acceptProposedAction()
        }
    }
}
