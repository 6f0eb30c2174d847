import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// The companion module: the QR code of the relay's public address for a
// phone anywhere, that address with a copy button, the phone address on
// the same Wi‑Fi (with a smaller code of its own) and what went wrong.
Item {
    id: view
    objectName: "companionView"

    required property LocalHub hub
    required property CompanionRelay relay
    required property ShareActions sharing

    readonly property string publicURL: String(relay.publicURL)
    readonly property string statusText: relay.isLive ? "Live worldwide"
                                         : relay.lastError === "" ? "Starting…"
                                         : relay.trying ? "Offline · trying again…" : "Offline"
    // Without a share server the connect form says what is missing, so the
    // relay's complaint about it is not repeated under the codes.
    readonly property bool needsServer: !relay.connector.configured
    readonly property string errorText: relay.lastError !== "" && !needsServer ? relay.lastError : hub.lastError

    // Opening the module starts what it shows.
    Component.onCompleted: {
        hub.start()
        relay.start()
    }

    CopyFlash { id: flash }

    SectionHeader {
        id: header
        anchors { top: parent.top; left: parent.left; right: parent.right }
        title: "Companion"

        Text {
            objectName: "companionStatus"
            text: view.statusText
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }
    }

    Flickable {
        id: scroller
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        clip: true
        contentHeight: column.height + 12
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            width: scroller.width
            spacing: 12

            ServiceConnectForm {
                x: Style.sidePadding
                width: parent.width - 2 * Style.sidePadding
                visible: view.needsServer
                connector: view.relay.connector
            }

            // Both codes side by side, so neither leaves the view: the
            // relay's for any network and, beside it, this computer's own
            // page for a phone on the same Wi‑Fi.
            Row {
                objectName: "companionCodes"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Style.sidePadding

                CodeColumn {
                    caption: "Any network"

                    // The code, or while there is none a faint square with a
                    // spinner (while a session is being asked for) or the
                    // code symbol (waiting to try again, or an address no
                    // code holds).
                    QRCodeImage {
                        id: publicCode
                        objectName: "publicCode"
                        anchors.centerIn: parent
                        text: view.publicURL
                    }
                    Rectangle {
                        objectName: "codePlaceholder"
                        anchors.centerIn: parent
                        width: 120
                        height: 120
                        visible: !publicCode.shown
                        radius: Style.cornerRadius
                        color: Style.fill(0.06)
                        Spinner {
                            objectName: "codeProgress"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            visible: view.relay.trying
                        }
                        SymbolImage {
                            objectName: "codeSymbol"
                            anchors.fill: parent
                            visible: !view.relay.trying
                            name: "qrcode"
                            size: 28
                            color: Style.secondary
                        }
                    }
                }
                CodeColumn {
                    visible: wifiCode.shown
                    caption: "Same Wi‑Fi"

                    QRCodeImage {
                        id: wifiCode
                        objectName: "wifiCode"
                        anchors.centerIn: parent
                        text: view.hub.phoneURL
                    }
                }
            }

            // Only once there is a server to give the code an address.
            CompanionLine {
                visible: !view.needsServer
                text: "Scan with your phone — works on any network."
            }

            TextEdit {
                objectName: "publicAddress"
                x: Style.sidePadding
                width: parent.width - 2 * Style.sidePadding
                visible: view.publicURL !== ""
                text: view.publicURL
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                horizontalAlignment: TextEdit.AlignHCenter
                font { family: "monospace"; pixelSize: Style.captionSize }
                color: Style.primary
                selectionColor: Style.accent
            }

            TextButton {
                objectName: "copyLink"
                anchors.horizontalCenter: parent.horizontalCenter
                text: flash.copiedId === "companion" ? "Copied" : "Copy link"
                size: 12
                weight: Style.semibold
                color: Style.primary
                enabled: view.publicURL !== ""
                onClicked: {
                    view.sharing.copyLink("companion", view.publicURL)
                    flash.flash("companion")
                }
            }

            // On the same network the phone can use this computer's own page.
            TextEdit {
                objectName: "wifiAddress"
                x: Style.sidePadding
                width: parent.width - 2 * Style.sidePadding
                visible: view.hub.phoneURL !== ""
                text: "Same Wi‑Fi: " + view.hub.phoneURL
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                horizontalAlignment: TextEdit.AlignHCenter
                font { family: "monospace"; pixelSize: Style.captionSize }
                // People read this address off the screen to type it into a
                // phone: brighter than the other captions.
                color: Style.secondary
                selectionColor: Style.accent
            }

            CompanionLine {
                text: "Volume controls stay on this computer. Leave Companion open while you use the phone."
            }
            CompanionLine {
                objectName: "companionError"
                visible: text !== ""
                text: view.errorText
            }
        }
    }

    // A code's square with a word under it saying where it works.
    component CodeColumn: Column {
        property alias caption: label.text
        default property alias content: square.data

        spacing: 6
        Item {
            id: square
            // A code and its white margin.
            width: 136
            height: 136
        }
        Text {
            id: label
            anchors.horizontalCenter: parent.horizontalCenter
            font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: Style.medium }
            color: Style.secondary
        }
    }

    component CompanionLine: Text {
        x: Style.sidePadding
        width: parent ? parent.width - 2 * Style.sidePadding : 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font { family: Style.fontFamily; pixelSize: Style.bodySize }
        color: Style.secondary
    }
}
