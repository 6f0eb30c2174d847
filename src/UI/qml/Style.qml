pragma Singleton
import QtQuick
import Tessermoor.UI

// The island's look, shared by every view: the dark appearance's four text
// emphases, the desktop's UI font at the sizes views use, and the common
// paddings and row sizes (all in logical pixels).
QtObject {
    // Text and symbol emphases on the black island.
    readonly property color primary: "white"
    readonly property color secondary: Qt.rgba(235 / 255, 235 / 255, 245 / 255, 0.6)
    readonly property color tertiary: Qt.rgba(235 / 255, 235 / 255, 245 / 255, 0.3)
    readonly property color quaternary: Qt.rgba(235 / 255, 235 / 255, 245 / 255, 0.18)
    readonly property color background: "black"
    // Highlights: a selected menu entry, the storage used.
    readonly property color accent: "#0a84ff"
    // Menu entries that remove something.
    readonly property color destructive: Qt.rgba(1, 69 / 255, 58 / 255, 1)
    // Menus and tooltips: a raised dark surface with a faint edge.
    readonly property color menuBackground: "#2c2c2e"
    readonly property color menuBorder: fill(0.12)
    readonly property color menuHighlight: fill(0.14)
    // How far a tooltip keeps from the island window's sides and bottom
    // (see HintToolTip).
    readonly property int toolTipSideMargin: 18
    readonly property int toolTipBottomMargin: 24
    // A light wash over dark: hovered rows, drop targets, icon boxes.
    function fill(opacity) { return Qt.rgba(1, 1, 1, opacity) }

    // The desktop's UI font (the application font Qt took from the desktop).
    readonly property string fontFamily: Qt.application.font.family
    readonly property string symbolFamily: "Material Icons"
    readonly property int regular: Font.Normal
    readonly property int medium: Font.Medium
    readonly property int semibold: Font.DemiBold

    // Font sizes in use, by the role they play.
    readonly property int titleSize: 15       // the volume header
    readonly property int headingSize: 12     // popover heading
    readonly property int rowTitleSize: 13    // row names, empty-block titles
    readonly property int bodySize: 11        // details, buttons, switches
    readonly property int captionSize: 10     // notices, links under a name
    readonly property int emptySymbolSize: 16 // the symbol over an empty block

    // Layout shared by the module views; the island's sizes come from the
    // program (IslandMetrics), which asks the window for heights made of them.
    readonly property int sidePadding: IslandMetrics.sidePadding   // left and right of every block
    readonly property int earHeight: IslandMetrics.earHeight
    readonly property int tabBarHeight: IslandMetrics.tabBarHeight
    readonly property int tabHeight: IslandMetrics.tabHeight
    readonly property int footerHeight: IslandMetrics.footerHeight
    readonly property int footerNoticeHeight: IslandMetrics.footerHeight + IslandMetrics.noticeHeight
    readonly property int headerHeight: IslandMetrics.headerHeight // a module's title line
    readonly property int rowHeight: IslandMetrics.rowHeight
    readonly property int emptyListHeight: IslandMetrics.emptyListHeight
    readonly property int systemBlockHeight: IslandMetrics.systemBlockHeight
    readonly property int captureWarningHeight: IslandMetrics.captureWarningHeight
    readonly property int rowIconSize: 28
    readonly property int hoverButtonSize: 22
    readonly property int percentWidth: 48    // a fixed box keeps changing digits still
    readonly property int cornerRadius: 12
    readonly property int smallCornerRadius: 8
    readonly property real mutedOpacity: 0.45
    readonly property int flashMs: 1200       // how long "Copied" shows
}
