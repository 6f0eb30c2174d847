import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// The share module: the tray's files, each with a button that makes a
// worldwide link (uploaded behind a password) or a Wi‑Fi link (served by the
// local hub) and copies it, then the links already made. Files dropped on
// the view go into the tray.
Item {
    id: view
    objectName: "shareView"

    required property FileTrayStore tray
    required property CloudShare cloud
    required property LocalHub hub
    required property ShareActions sharing
    required property IslandChrome chrome

    // The view's own state; it starts afresh each time the module is built.
    // The mode lives in the chrome, as the island's height follows it.
    readonly property bool worldwide: chrome.shareWorldwide
    property string password: ""
    property bool showPassword: false
    property string emails: ""
    readonly property bool dropTargeted: drop.containsDrag
    readonly property bool canShare: !cloud.busy && (!worldwide || sharing.acceptsPassword(password))
    readonly property bool hasList: trayRows.count > 0 || cloudRows.count > 0 || wifiRows.count > 0
    readonly property string errorText: cloud.lastError !== "" ? cloud.lastError : hub.lastError
    // The Wi‑Fi link made elsewhere (a tray file's "Share link") that this
    // view turned to, highlighted.
    property string shownLink: ""

    // Turns to Wi‑Fi links and the new one, which reads "Copied".
    function showNewLink() {
        const link = sharing.takeLinkToShow()
        if (link === "")
            return
        chrome.shareWorldwide = false
        shownLink = link
        flash.flash(link)
        Qt.callLater(() => {
            for (let i = 0; i < rows.children.length; ++i) {
                const row = rows.children[i]
                if (row.objectName === "wifiLinkRow_" + link)
                    list.contentY = Math.max(0, Math.min(row.y, list.contentHeight - list.height))
            }
        })
    }

    Component.onCompleted: {
        chrome.shareWorldwide = true
        sharing.viewAppeared()
        showNewLink()
    }

    CopyFlash { id: flash }
    Connections {
        target: view.sharing
        function onCopied(linkID) { flash.flash(linkID) }
        function onLinkToShowChanged() { view.showNewLink() }
    }

    SectionHeader {
        id: header
        objectName: "shareHeader"
        anchors { top: parent.top; left: parent.left; right: parent.right }
        title: "Share"

        // While the service works: how far an upload has gone, or just that
        // something is under way (also once the whole file is sent and the
        // service has yet to answer, where a full ring would look done).
        Item {
            objectName: "shareProgress"
            visible: view.cloud.busy
            width: 16
            height: 16
            readonly property bool sending: view.cloud.uploadProgress > 0 && view.cloud.uploadProgress < 1
            Spinner {
                anchors.fill: parent
                visible: !parent.sending
            }
            ProgressRing {
                objectName: "uploadRing"
                anchors.fill: parent
                visible: parent.sending
                value: view.cloud.uploadProgress
            }
        }
        Text {
            objectName: "hubState"
            visible: !view.cloud.busy && !view.worldwide
            text: view.hub.isRunning ? "LAN on" : "Starting…"
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }
    }

    Column {
        id: controls
        anchors { top: header.bottom; left: parent.left; right: parent.right }
        anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }

        // Blocks as tall as the island's height gives them, whatever the
        // font, so the list under them fills the rest exactly; a block
        // whose content needs more (the connect form's error) takes it
        // from the list, which scrolls.
        // The mode picker: one button per mode, equal widths.
        Row {
            width: parent.width
            height: Math.max(IslandMetrics.sharePickerHeight, implicitHeight)
            // The delegates below reach this view by its ids. Bound to this file
            // (pragma ComponentBehavior: Bound), Qt 6.4 clears a removed row's
            // model while its bindings still run; unbound, its qmllint takes
            // such a reach for an unknown name.
            // qmllint disable unqualified
            Repeater {
                model: [{ "name": "worldwideMode", "label": "Worldwide", "worldwide": true },
                        { "name": "wifiMode", "label": "Wi‑Fi", "worldwide": false }]
                IslandButton {
                    id: modeButton
                    required property var modelData
                    readonly property bool current: view.worldwide === modelData.worldwide
                    objectName: modelData.name
                    width: controls.width / 2
                    implicitHeight: implicitContentHeight + 8
                    hoverEnabled: true
                    Accessible.name: modelData.label
                    contentItem: Text {
                        text: modeButton.modelData.label
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: modeButton.current ? Style.semibold : Style.medium }
                        color: modeButton.current || modeButton.hovered ? Style.primary : Style.secondary
                    }
                    onClicked: view.chrome.shareWorldwide = modelData.worldwide
                }
            }
            // qmllint enable unqualified
        }

        // Worldwide without a share server: where to connect to one.
        ServiceConnectForm {
            width: parent.width
            height: Math.max(IslandMetrics.shareFormHeight, implicitHeight)
            visible: view.worldwide && !view.cloud.connector.configured
            connector: view.cloud.connector
        }

        // Worldwide only: the storage used, the password and the recipients.
        Column {
            objectName: "worldwideControls"
            width: parent.width
            height: Math.max(IslandMetrics.shareFormHeight, implicitHeight)
            spacing: 6
            visible: view.worldwide && view.cloud.connector.configured

            Item {
                width: parent.width
                height: usage.implicitHeight
                Text {
                    text: "Worldwide storage"
                    font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: Style.medium }
                    color: Style.primary
                }
                Text {
                    id: usage
                    objectName: "usageLine"
                    anchors.right: parent.right
                    text: view.cloud.usageLine
                    font { family: Style.fontFamily; pixelSize: Style.bodySize }
                    color: Style.primary
                }
            }
            Rectangle {
                width: parent.width
                height: 4
                radius: 2
                color: Style.fill(0.08)
                Rectangle {
                    objectName: "usageBar"
                    height: parent.height
                    radius: 2
                    width: Math.max(Math.min(view.cloud.usedBytes / 2147483648, 1) * parent.width, 4)
                    color: Qt.rgba(Style.accent.r, Style.accent.g, Style.accent.b, 0.85)
                }
            }
            // The password with its eye, and the recipients, side by side so
            // the list keeps its room.
            Row {
                width: parent.width
                spacing: 6
                InputField {
                    id: passwordField
                    objectName: "passwordField"
                    width: (parent.width - eye.width - 2 * parent.spacing) / 2
                    placeholderText: "Password for link"
                    echoMode: view.showPassword ? TextInput.Normal : TextInput.Password
                    text: view.password
                    onTextEdited: view.password = text
                }
                HoverIconButton {
                    id: eye
                    objectName: "passwordEye"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: view.showPassword ? "eye.slash" : "eye"
                    symbolSize: 12
                    toolTip: view.showPassword ? "Hide password" : "Show password"
                    onClicked: view.showPassword = !view.showPassword
                }
                InputField {
                    objectName: "emailsField"
                    width: passwordField.width
                    placeholderText: "Emails to notify (optional)"
                    text: view.emails
                    onTextEdited: view.emails = text
                }
            }
        }
    }

    Flickable {
        id: list
        objectName: "shareList"
        anchors { top: controls.bottom; left: parent.left; right: parent.right }
        anchors.bottom: errorLine.visible ? errorLine.top : parent.bottom
        visible: view.hasList
        clip: true
        contentHeight: rows.height
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: rows
            width: list.width
            // As the mode picker's, the rows' delegates reach this view by id.
            // qmllint disable unqualified

            Repeater {
                id: trayRows
                model: view.tray.items
                delegate: ShareTrayRow {
                    width: rows.width
                    sharing: view.sharing
                    cloud: view.cloud
                    worldwide: view.worldwide
                    password: view.password
                    emails: view.emails
                    canShare: view.canShare
                }
            }

            ShareSectionLabel {
                visible: view.worldwide && cloudRows.count > 0
                text: "Cloud links"
            }
            Repeater {
                id: cloudRows
                model: view.cloud.links
                delegate: ShareLinkRow {
                    width: rows.width
                    visible: view.worldwide
                    height: visible ? implicitHeight : 0
                    worldwide: true
                    sharing: view.sharing
                    cloud: view.cloud
                    hub: view.hub
                    copyFlash: flash
                }
            }

            ShareSectionLabel {
                visible: !view.worldwide && wifiRows.count > 0
                text: "Wi‑Fi links"
            }
            Repeater {
                id: wifiRows
                model: view.hub.shareLinks
                delegate: ShareLinkRow {
                    width: rows.width
                    visible: !view.worldwide
                    height: visible ? implicitHeight : 0
                    worldwide: false
                    shownLink: view.shownLink
                    sharing: view.sharing
                    cloud: view.cloud
                    hub: view.hub
                    copyFlash: flash
                }
            }
            // qmllint enable unqualified
        }
    }

    EmptyBlock {
        objectName: "shareEmpty"
        anchors { top: controls.bottom; left: parent.left; right: parent.right }
        anchors.bottom: errorLine.visible ? errorLine.top : parent.bottom
        visible: !view.hasList
        symbol: view.dropTargeted ? "tray.and.arrow.down" : "link"
        title: view.dropTargeted ? "Drop to share" : "No files to share"
        message: view.worldwide ? "" : "Drop files here, then create a Wi‑Fi link for devices on your network."
    }

    // Under the list, in room of its own (the island grows by it): a thin
    // rule, then at most two lines.
    Item {
        id: errorLine
        objectName: "shareErrorArea"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 44
        visible: view.errorText !== ""

        Rectangle {
            anchors { top: parent.top; left: parent.left; right: parent.right }
            anchors { leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
            height: 1
            color: Style.fill(0.08)
        }
        Text {
            objectName: "shareError"
            anchors { fill: parent; leftMargin: Style.sidePadding; rightMargin: Style.sidePadding }
            verticalAlignment: Text.AlignVCenter
            text: view.errorText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }
    }

    component ShareSectionLabel: Text {
        x: Style.sidePadding
        topPadding: 8
        bottomPadding: 4
        font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: Style.medium }
        color: Style.secondary
    }

    // Files dropped anywhere on the view go into the tray.
    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onContainsDragChanged: {
            if (containsDrag)
                view.chrome.fileDragActive = true
        }
        onDropped: (event) => {
            if (!event.hasUrls || event.urls.length === 0)
                return
            view.tray.ingest(event.urls)
            event.acceptProposedAction()
        }
    }
    DropOutline {
        objectName: "shareDropOutline"
        anchors { fill: parent; leftMargin: Style.sidePadding; rightMargin: Style.sidePadding; topMargin: 8; bottomMargin: 8 }
        visible: view.dropTargeted
    }
}
