import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// The island's footer: a separator, the "Open at login" switch, the help
// button and "Quit", and the engine's notice under them while there is one.
Item {
    id: footer
    objectName: "footer"

    required property MixerEngine engine
    required property IslandChrome chrome
    required property IslandCommands controller

    // The switch passes changes on only once the footer has been shown for a
    // moment, so values set while the view is rebuilt never reach the engine.
    property bool loginArmed: false
    readonly property bool hasNotice: engine.notice !== ""

    // Made with the footer, so it has seen the click that toggles the switch.
    readonly property CurrentInput input: CurrentInput

    height: hasNotice ? Style.footerNoticeHeight : Style.footerHeight

    Timer {
        interval: 450
        running: true
        onTriggered: footer.loginArmed = true
    }

    Connections {
        target: footer.chrome
        function onInfoOpenChanged() {
            if (footer.chrome.infoOpen)
                help.open()
            else
                help.close()
        }
    }

    Rectangle {
        id: separator
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 1
        color: Style.quaternary
    }

    Item {
        id: row
        anchors { top: separator.bottom; topMargin: 6; left: parent.left; right: parent.right }
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        height: 22

        MiniSwitch {
            id: loginSwitch
            objectName: "loginSwitch"
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            text: "Open at login"
            checked: footer.engine.launchesAtLogin
            // Only a click on the switch itself counts: a left press or
            // release in the bottom of a window tall enough to be the open
            // island. Keys, rebuilds and animations change nothing (and so
            // Tab passes it by).
            focusPolicy: Qt.NoFocus
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => footer.engine.launchesAtLogin)
                if (footer.loginArmed && wanted !== footer.engine.launchesAtLogin
                        && footer.input.isLeftClickNearBottom(52, 80))
                    footer.engine.setLaunchAtLogin(wanted)
            }
        }

        IslandButton {
            id: helpButton
            objectName: "helpButton"
            anchors { right: quitButton.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            width: 22
            height: 22
            hoverEnabled: true
            Accessible.name: "How it works"
            onClicked: footer.chrome.infoOpen = !footer.chrome.infoOpen
            contentItem: SymbolImage {
                name: footer.chrome.infoOpen ? "questionmark.circle.fill" : "questionmark.circle"
                size: 13
                color: helpButton.hovered ? Style.primary : Style.secondary
            }

            HintToolTip {
                text: "How it works"
                shown: helpButton.hovered && !footer.chrome.infoOpen
            }

            HelpPanel {
                id: help
                // Above the button, its right edge on the button's.
                x: helpButton.width - width
                y: -height - 6
                // A press outside the panel closes it, except on the
                // button, which toggles it itself.
                closePolicy: Popup.CloseOnPressOutsideParent
                onClosed: footer.chrome.infoOpen = false
                Component.onCompleted: if (footer.chrome.infoOpen) open()
            }
        }

        TextButton {
            id: quitButton
            objectName: "quitButton"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            text: "Quit"
            onClicked: footer.controller.quit()
        }
    }

    Text {
        objectName: "notice"
        anchors { top: row.bottom; topMargin: 6; left: parent.left; right: parent.right }
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
        visible: footer.hasNotice
        text: footer.engine.notice
        wrapMode: Text.Wrap
        font { family: Style.fontFamily; pixelSize: Style.captionSize }
        color: Style.secondary
    }
}
