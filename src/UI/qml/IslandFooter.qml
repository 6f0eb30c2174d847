import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// The island's footer: a separator, the "Open at login" switch, the help
// button and "Quit", and the engine's notice under them while there is one.
Item {
    id: footer
    objectName: "footer"

    required property QtObject engine
    required property QtObject chrome
    required property QtObject controller

    // The switch passes changes on only once the footer has been shown for a
    // moment, so values set while the view is rebuilt never reach the engine.
    property bool loginArmed: false
    readonly property bool hasNotice: engine.notice !== ""

    height: hasNotice ? Style.footerNoticeHeight : Style.footerHeight

    Timer {
        interval: 450
        running: true
        onTriggered: footer.loginArmed = true
    }

    Connections {
        target: footer.engine
        function onIsExpandedChanged() {
            if (!footer.engine.isExpanded)
                footer.chrome.infoOpen = false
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

        Switch {
            id: loginSwitch
            objectName: "loginSwitch"
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            text: "Open at login"
            checked: footer.engine.launchesAtLogin
            onToggled: {
                const wanted = checked
                // Whatever happens, the switch shows the engine's value.
                checked = Qt.binding(() => footer.engine.launchesAtLogin)
                if (footer.loginArmed && wanted !== footer.engine.launchesAtLogin)
                    footer.engine.setLaunchAtLogin(wanted)
            }
        }

        AbstractButton {
            id: helpButton
            objectName: "helpButton"
            anchors { right: quitButton.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            width: 22
            height: 22
            hoverEnabled: true
            Accessible.name: "How it works"
            ToolTip.text: "How it works"
            ToolTip.visible: hovered && !footer.chrome.infoOpen
            ToolTip.delay: 600
            onClicked: footer.chrome.infoOpen = !footer.chrome.infoOpen
            contentItem: SymbolImage {
                name: footer.chrome.infoOpen ? "questionmark.circle.fill" : "questionmark.circle"
                size: 13
                color: Style.secondary
            }
        }

        AbstractButton {
            id: quitButton
            objectName: "quitButton"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            height: 22
            width: quitLabel.implicitWidth
            onClicked: footer.controller.quit()
            contentItem: Text {
                id: quitLabel
                text: "Quit"
                font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: Style.medium }
                color: quitButton.hovered ? Style.primary : Style.secondary
                verticalAlignment: Text.AlignVCenter
            }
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
