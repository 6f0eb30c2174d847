pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessermoor.UI
import "Levels.js" as Levels

// The volume module: the output and the system row, the capture warning
// while there is one, then one row per application in the engine's order
// (or a word that nothing plays).
Item {
    id: view
    objectName: "volumeView"

    required property MixerEngine engine

    readonly property bool systemSilent: engine.systemMuted || engine.systemVolume <= 0.001

    Column {
        id: blocks
        anchors { left: parent.left; right: parent.right; top: parent.top }

        // The output and the system row.
        Item {
            width: parent.width
            height: Style.systemBlockHeight

            Column {
                // Centred in the block below 12 of padding on top and 4 under it.
                anchors {
                    left: parent.left; right: parent.right; leftMargin: Style.sidePadding; rightMargin: Style.sidePadding
                    verticalCenter: parent.verticalCenter; verticalCenterOffset: (12 - 4) / 2
                }
                spacing: 10

                RowLayout {
                    width: parent.width
                    spacing: 8

                    Text {
                        objectName: "title"
                        text: "Tessermoor"
                        color: Style.primary
                        font.family: Style.fontFamily
                        font.pixelSize: Style.titleSize
                        font.weight: Style.semibold
                        Layout.alignment: Qt.AlignBaseline
                    }
                    Text {
                        objectName: "outputName"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignBaseline
                        horizontalAlignment: Text.AlignRight
                        text: view.engine.outputName
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Style.secondary
                        font.family: Style.fontFamily
                        font.pixelSize: Style.bodySize
                    }
                }

                Item {
                    width: parent.width
                    height: systemColumn.height

                    SymbolImage {
                        objectName: "systemIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Style.rowIconSize
                        height: Style.rowIconSize
                        name: view.systemSilent ? "speaker.slash.fill" : "speaker.wave.2.fill"
                        size: 15
                        weight: Style.medium
                        color: Style.secondary
                    }

                    Column {
                        id: systemColumn
                        anchors { left: parent.left; leftMargin: Style.rowIconSize + 10; right: parent.right }
                        spacing: 4

                        LevelLine {
                            objectName: "systemLine"
                            width: parent.width
                            title: "System"
                            level: Levels.percent(view.engine.systemMuted ? 0 : view.engine.systemVolume)
                            silent: view.systemSilent
                            muteTip: view.engine.systemMuted ? "Unmute Computer" : "Mute Computer"
                            onMuteClicked: view.engine.toggleSystemMute()
                        }

                        // Every move goes to the engine, which takes it only
                        // while this slider is marked as dragged and the left
                        // button is down.
                        LevelSlider {
                            objectName: "systemSlider"
                            width: parent.width
                            value: view.engine.systemVolume
                            opacity: view.engine.systemMuted ? Style.mutedOpacity : 1
                            onPressedChanged: view.engine.setDraggingSystem(pressed)
                            onMoved: view.engine.setSystemVolume(value)
                            // The keyboard's steps; M mutes the computer.
                            onStepped: (level) => view.engine.applySystemVolume(level)
                            Keys.onPressed: (event) => {
                                if (event.key === Qt.Key_M && event.modifiers === Qt.NoModifier) {
                                    event.accepted = true
                                    view.engine.toggleSystemMute()
                                }
                            }
                        }

                        Item { width: 1; height: 3 }
                    }
                }
            }
        }

        // The capture warning and the way to the sound settings.
        Item {
            objectName: "captureWarning"
            width: parent.width
            height: Style.captureWarningHeight
            visible: view.engine.captureWarning !== ""

            // The card fills its block but for 8 points under it, the text
            // and the button at its middle.
            Rectangle {
                objectName: "warningCard"
                anchors { left: parent.left; right: parent.right; leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
                height: parent.height - 8
                radius: Style.cornerRadius
                color: Style.quaternary
                clip: true

                Column {
                    id: warningColumn
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 10 }
                    spacing: 6

                    Text {
                        objectName: "warningText"
                        width: parent.width
                        text: view.engine.captureWarning
                        wrapMode: Text.Wrap
                        color: Style.primary
                        font.family: Style.fontFamily
                        font.pixelSize: Style.bodySize
                    }
                    IslandButton {
                        id: soundSettings
                        objectName: "openSoundSettings"
                        padding: 0
                        contentItem: Text {
                            text: "Open Sound Settings"
                            color: Style.primary
                            opacity: soundSettings.pressed ? 0.6 : 1
                            font.family: Style.fontFamily
                            font.pixelSize: Style.bodySize
                            font.weight: Style.semibold
                        }
                        background: null
                        onClicked: view.engine.openPrivacySettings()
                    }
                }
            }
        }
    }

    EmptyBlock {
        objectName: "emptyState"
        anchors { left: parent.left; right: parent.right; top: blocks.bottom }
        height: Style.emptyListHeight
        visible: view.engine.apps.count === 0
        symbol: "waveform"
        title: "Nothing is playing"
        message: "Audio from any app shows up here."
    }

    ListView {
        id: apps
        objectName: "apps"
        anchors { left: parent.left; right: parent.right; top: blocks.bottom; bottom: parent.bottom }
        clip: true
        visible: view.engine.apps.count > 0
        model: view.engine.apps
        // Rows are kept by id while the list changes; it scrolls (and
        // bounces) only once it is taller than its room.
        interactive: contentHeight > height
        boundsBehavior: Flickable.DragAndOvershootBounds
        // Shown for as long as rows are hidden, not only while scrolling.
        ScrollIndicator.vertical: ScrollIndicator {
            objectName: "appsIndicator"
            active: apps.moving || apps.contentHeight > apps.height
        }

        delegate: AppRow {
            required property var model

            width: ListView.view.width
            engine: view.engine
            appId: model.id
            name: model.name
            iconSource: model.iconSource
            isPlaying: model.isPlaying
            volume: model.volume
            isMuted: model.isMuted
            meter: model.meter
        }
    }
}
