import QtQuick
import Tessermoor.UI
import "Levels.js" as Levels

// One application in the mixer, 72 tall: its icon, name, level, mute
// button, volume slider and live meter. With the keyboard on its slider,
// the arrows and Page keys set its level and M mutes it.
Item {
    id: row

    required property MixerEngine engine
    property string appId
    property string name
    // An image address, or empty when the application has no icon.
    property url iconSource
    property bool isPlaying: false
    property real volume: 1
    property bool isMuted: false
    property real meter: 0
    // Whether this row told the engine its slider is being dragged.
    property bool dragMarked: false

    implicitHeight: Style.rowHeight

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_M && event.modifiers === Qt.NoModifier) {
            event.accepted = true
            row.engine.toggleMute(row.appId)
        }
    }

    Item {
        id: icon
        anchors { left: parent.left; leftMargin: Style.sidePadding; verticalCenter: parent.verticalCenter }
        width: Style.rowIconSize
        height: Style.rowIconSize

        Image {
            id: picture
            objectName: "appIcon"
            anchors.fill: parent
            source: row.iconSource
            sourceSize { width: 32; height: 32 }
            // Icons are read on workers; the waveform shows until one is here.
            asynchronous: true
            fillMode: Image.Stretch
            smooth: true
            visible: status === Image.Ready
        }
        SymbolImage {
            objectName: "iconSymbol"
            anchors.fill: parent
            visible: !picture.visible
            name: "waveform"
            size: 15
            weight: Style.medium
            color: Style.secondary
        }
    }

    Column {
        anchors {
            left: icon.right; leftMargin: 10
            right: parent.right; rightMargin: Style.sidePadding
            verticalCenter: parent.verticalCenter
        }
        spacing: 4

        LevelLine {
            width: parent.width
            title: row.name
            titleColor: row.isPlaying ? Style.primary : Style.secondary
            level: row.isMuted ? "Muted" : Levels.percent(row.volume)
            levelTip: "Double-click to restore full volume"
            silent: row.isMuted || row.volume <= 0.001
            muteTip: (row.isMuted ? "Unmute " : "Mute ") + row.name
            onLevelDoubleClicked: row.engine.reset(row.appId)
            onMuteClicked: row.engine.toggleMute(row.appId)
        }

        // The engine takes a value only while this slider is dragged with
        // the left button; values it shows from the engine go nowhere.
        LevelSlider {
            id: slider
            objectName: "slider"
            width: parent.width
            value: row.volume
            opacity: row.isMuted ? Style.mutedOpacity : 1
            onPressedChanged: {
                row.dragMarked = pressed
                row.engine.setDragging(row.appId, pressed)
            }
            onMoved: row.engine.applyDraggedVolume(value, row.appId)
            onStepped: (level) => row.engine.applyVolume(level, row.appId)
        }

        MeterBar {
            objectName: "meter"
            width: parent.width
            height: 3
            meter: row.meter
            active: row.isPlaying && !row.isMuted
        }
    }

    // A row that goes away mid-drag leaves no drag behind.
    Component.onDestruction: if (dragMarked) engine.setDragging(appId, false)
}
