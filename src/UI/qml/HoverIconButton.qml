import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A plain symbol button in a 22 × 22 hit area, with a tooltip: a row's
// remove or dismiss button.
IslandButton {
    id: button

    property string symbol
    property int symbolSize: 10
    property string toolTip

    implicitWidth: Style.hoverButtonSize
    implicitHeight: Style.hoverButtonSize
    hoverEnabled: true
    Accessible.name: toolTip
    HintToolTip { text: button.toolTip }

    contentItem: SymbolImage {
        name: button.symbol
        size: button.symbolSize
        weight: Style.semibold
        color: button.hovered ? Style.primary : Style.secondary
    }
}
