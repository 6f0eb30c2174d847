import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// Where no share server is set up: its address and a token, checked with
// the server before they are kept. Shown by the share view's worldwide mode
// and the companion view.
Column {
    id: form
    objectName: "serviceConnectForm"

    // A ServiceConnector.
    required property ServiceConnector connector

    readonly property bool canConnect: !connector.checking && address.text.trim() !== "" && token.text.trim() !== ""

    function submit() {
        if (canConnect)
            connector.connectTo(address.text, token.text)
    }

    spacing: 6

    Text {
        width: parent.width
        text: "Connect to your share server"
        font { family: Style.fontFamily; pixelSize: Style.bodySize + 1; weight: Style.semibold }
        color: Style.primary
    }
    Text {
        width: parent.width
        wrapMode: Text.WordWrap
        text: "Worldwide links and Companion run on a Tessermoor server of your own."
        font { family: Style.fontFamily; pixelSize: Style.bodySize }
        color: Style.secondary
    }
    // The address, the token and the button on one line, so the view's
    // list keeps its room.
    Row {
        width: parent.width
        spacing: 6
        InputField {
            id: address
            objectName: "serverAddress"
            width: (parent.width - connectButton.width - 2 * parent.spacing) * 0.58
            placeholderText: "https://share.example.org"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            Accessible.name: "Server address"
            KeyNavigation.tab: token
            onAccepted: token.forceActiveFocus()
        }
        InputField {
            id: token
            objectName: "serverToken"
            width: (parent.width - connectButton.width - 2 * parent.spacing) * 0.42
            placeholderText: "Token"
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            Accessible.name: "Token"
            KeyNavigation.tab: connectButton
            onAccepted: form.submit()
        }
        TextButton {
            id: connectButton
            objectName: "connectButton"
            anchors.verticalCenter: parent.verticalCenter
            // As wide as its longer label, so the fields keep still.
            width: Math.max(implicitWidth, 74)
            text: form.connector.checking ? "Connecting…" : "Connect"
            weight: Style.semibold
            color: Style.primary
            enabled: form.canConnect
            activeFocusOnTab: true
            Keys.onReturnPressed: form.submit()
            Keys.onEnterPressed: form.submit()
            onClicked: form.submit()
        }
    }
    Text {
        objectName: "connectError"
        width: parent.width
        visible: text !== ""
        wrapMode: Text.WordWrap
        text: form.connector.error
        font { family: Style.fontFamily; pixelSize: Style.bodySize }
        color: Style.secondary
    }
}
