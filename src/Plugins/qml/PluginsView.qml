pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tessermoor.UI

// The plugins module: the user's plugin buttons, each row running its
// plugin, and the plugin folder's "Reload" and "Folder".
Item {
    id: view
    objectName: "pluginsView"

    required property PluginStore plugins
    // The mixer plugin actions act on; they reach it through the store's
    // requests ("mute all", "expand"), which the program carries out.
    required property MixerEngine engine

    readonly property bool isEmpty: plugins.plugins.count === 0

    Component.onCompleted: plugins.reload()

    SectionHeader {
        id: header
        objectName: "pluginsHeader"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        title: "Plugins"

        TextButton {
            objectName: "pluginsReload"
            text: "Reload"
            onClicked: view.plugins.reload()
        }
        TextButton {
            objectName: "pluginsFolder"
            text: "Folder"
            onClicked: view.plugins.openFolder()
        }
    }

    EmptyBlock {
        objectName: "pluginsEmpty"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: view.isEmpty
        symbol: "puzzlepiece.extension"
        title: "No plugins"
        message: "Add JSON files to the Plugins folder."
    }

    ModuleList {
        objectName: "pluginsList"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: !view.isEmpty
        model: view.plugins.plugins
        delegate: ListRow {
            id: row
            objectName: "pluginRow_" + model.id

            required property var model
            required property int index

            width: ListView.view.width
            onClicked: view.plugins.runAt(index)

            SymbolImage {
                objectName: "pluginSymbol"
                Layout.preferredWidth: Style.rowIconSize
                Layout.preferredHeight: Style.rowIconSize
                name: row.model.symbol
                size: 14
                color: Style.secondary
            }
            Column {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "pluginName"
                    width: parent.width
                    text: row.model.name
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: Style.rowTitleSize; weight: Style.medium }
                    color: Style.primary
                }
                // The action as its file says it ("muteAll").
                Text {
                    objectName: "pluginAction"
                    width: parent.width
                    text: row.model.actionName
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: Style.bodySize }
                    color: Style.secondary
                }
            }
            SymbolImage {
                objectName: "pluginRun"
                name: "play.fill"
                size: 10
                weight: Style.semibold
                color: Style.secondary
            }
        }
    }
}
