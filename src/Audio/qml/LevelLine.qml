import QtQuick
import QtQuick.Layouts
import Tessermoor.UI

// The line over a volume slider: a name, the level as text in a fixed box
// (so changing digits do not shift it) and the mute button.
RowLayout {
    id: line

    property alias title: name.text
    property alias titleColor: name.color
    property alias level: levelText.text
    property alias levelTip: levelArea.tip
    property alias silent: mute.silent
    property alias muteTip: mute.tip

    signal muteClicked
    signal levelDoubleClicked

    spacing: 6

    Text {
        id: name
        objectName: "name"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Style.primary
        font.family: Style.fontFamily
        font.pixelSize: Style.rowTitleSize
        font.weight: Style.medium
    }

    Text {
        id: levelText
        objectName: "level"
        Layout.preferredWidth: Style.percentWidth
        horizontalAlignment: Text.AlignRight
        color: Style.secondary
        font.family: Style.fontFamily
        font.pixelSize: Style.bodySize
        font.weight: Style.medium

        MouseArea {
            id: levelArea
            property string tip
            anchors.fill: parent
            hoverEnabled: tip !== ""
            enabled: tip !== ""
            onDoubleClicked: line.levelDoubleClicked()

            HintToolTip {
                text: levelArea.tip
                shown: levelArea.containsMouse
            }
        }
    }

    MuteButton {
        id: mute
        objectName: "muteButton"
        onClicked: line.muteClicked()
    }
}
