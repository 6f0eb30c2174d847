pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Tessermoor.UI

// The plugins module: the user's plugin buttons, each row running its
// plugin (it flashes; a command that failed says how under its name), the
// plugin folder's "Reload" and "Folder", and at the bottom the files of the
// folder that are not plugins, each with the reason.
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
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: unreadable.top }
        visible: view.isEmpty
        symbol: "puzzlepiece.extension"
        title: "No plugins"
        message: "Add JSON files to the Plugins folder."
    }

    ModuleList {
        objectName: "pluginsList"
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: unreadable.top }
        visible: !view.isEmpty
        model: view.plugins.plugins
        delegate: ListRow {
            id: row
            objectName: "pluginRow_" + model.id

            required property var model
            required property int index

            readonly property string problem: view.plugins.runProblems[model.id] ?? ""

            width: ListView.view.width
            onClicked: view.plugins.runAt(index)
            // A short flash says the click ran the plugin.
            highlighted: flash.running
            Timer { id: flash; interval: 350 }
            Connections {
                target: view.plugins
                function onRan(id) { if (id === row.model.id) flash.restart() }
            }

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
                Text {
                    objectName: "pluginProblem"
                    width: parent.width
                    visible: text !== ""
                    text: row.problem
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: Style.captionSize }
                    color: Style.destructive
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

    // Files of the folder that are not plugins: the name and why, one line each.
    Column {
        id: unreadable
        objectName: "pluginsUnreadable"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        height: unreadableRows.count > 0 ? 8 + 22 * Math.min(unreadableRows.count, 4) : 0
        topPadding: 8
        clip: true
        visible: unreadableRows.count > 0

        Repeater {
            id: unreadableRows
            model: view.plugins.unreadable
            Row {
                id: line
                required property string fileName
                required property string reason
                objectName: "unreadablePlugin_" + fileName
                width: unreadable.width
                height: 22
                spacing: 6

                SymbolImage {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    name: "exclamationmark.triangle"
                    size: 11
                    color: Style.secondary
                }
                Text {
                    objectName: "unreadableText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: line.width - 20
                    text: line.fileName + " \u2014 " + line.reason
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: Style.captionSize }
                    color: Style.secondary
                }
            }
        }
    }
}
