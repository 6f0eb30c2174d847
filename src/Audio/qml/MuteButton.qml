import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A row's mute button: the speaker, slashed while the row is silent, with
// what a click does as its tooltip.
AbstractButton {
    id: button

    property bool silent: false
    property string tip

    implicitWidth: 22
    implicitHeight: 18
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    background: null
    contentItem: SymbolImage {
        objectName: "muteSymbol"
        name: button.silent ? "speaker.slash.fill" : "speaker.wave.2.fill"
        size: Style.bodySize
        weight: Style.medium
        color: Style.primary
        opacity: button.pressed ? 0.6 : 1
    }

    Accessible.name: tip

    HintToolTip { text: button.tip }
}
