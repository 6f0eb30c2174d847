import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// The media module: the track the desktop's media player plays, its
// picture, and back, play/pause and forward; with several players, a row
// of their names to pick the one to control.
Item {
    id: view
    objectName: "mediaView"

    required property NowPlayingStore nowPlaying

    readonly property var info: nowPlaying.info
    // Without a player the store shows no title at all.
    readonly property bool hasPlayer: nowPlaying.available && info.title !== ""
    readonly property string subtitle: {
        const parts = [info.artist, info.album].filter(part => part !== "")
        return parts.length > 0 ? parts.join(" · ") : "Lock Screen–style media controls"
    }

    Component.onCompleted: nowPlaying.start()

    // "m:ss", or "h:mm:ss" from an hour on.
    function clock(seconds) {
        const whole = Math.max(0, Math.floor(seconds))
        const h = Math.floor(whole / 3600)
        const m = Math.floor(whole / 60) % 60
        const s = String(whole % 60).padStart(2, "0")
        return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + s : m + ":" + s
    }

    Column {
        anchors { top: parent.top; left: parent.left; right: parent.right }

        Row {
            id: header
            x: Style.sidePadding
            width: parent.width - 2 * Style.sidePadding
            topPadding: 10
            bottomPadding: 8
            spacing: 12

            Rectangle {
                id: iconBox
                objectName: "mediaIconBox"
                width: 40
                height: 40
                radius: Style.smallCornerRadius
                color: Style.fill(0.06)

                RoundedImage {
                    id: artwork
                    objectName: "mediaArtwork"
                    anchors.fill: parent
                    source: view.info.artworkSource
                    radius: iconBox.radius
                }
                SymbolImage {
                    objectName: "mediaSymbol"
                    anchors.fill: parent
                    visible: !artwork.shown
                    name: view.info.isPlaying ? "music.note" : "music.note.list"
                    size: 18
                    color: Style.secondary
                }
            }

            Column {
                anchors.verticalCenter: iconBox.verticalCenter
                width: header.width - iconBox.width - header.spacing
                spacing: 4

                // Without a title the subtitle sits level with the box.
                Text {
                    objectName: "mediaTitle"
                    width: parent.width
                    visible: text !== ""
                    text: view.info.title
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: 14; weight: Style.semibold }
                    color: Style.primary
                }
                Text {
                    objectName: "mediaSubtitle"
                    width: parent.width
                    text: view.subtitle
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: Style.bodySize }
                    color: Style.secondary
                }
            }
        }

        // Where the track is: the times, and a bar to move it when the
        // player can seek.
        Item {
            id: progress
            objectName: "mediaProgress"
            x: Style.sidePadding
            width: parent.width - 2 * Style.sidePadding
            height: 22
            visible: view.hasPlayer && view.info.length > 0

            Text {
                id: elapsed
                objectName: "mediaPosition"
                anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                text: view.clock(seekBar.pressed ? seekBar.value : view.info.position)
                font { family: Style.fontFamily; pixelSize: Style.captionSize }
                color: Style.secondary
            }
            StepSlider {
                id: seekBar
                objectName: "mediaSeekBar"
                anchors { left: elapsed.right; right: total.left; margins: 8; verticalCenter: parent.verticalCenter }
                visible: view.info.canSeek
                from: 0
                to: Math.max(view.info.length, 1)
                // The player's position, except while the user holds the bar.
                Binding on value { value: view.info.position; when: !seekBar.pressed }
                Accessible.name: "Position"
                onPressedChanged: if (!pressed) view.nowPlaying.seek(value)
                onMoved: if (!pressed) view.nowPlaying.seek(value)
                onStepped: (position) => view.nowPlaying.seek(position)

                background: Rectangle {
                    x: seekBar.leftPadding
                    y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                    width: seekBar.availableWidth
                    height: 3
                    radius: 1.5
                    color: Style.fill(0.18)
                    Rectangle {
                        width: seekBar.visualPosition * parent.width
                        height: parent.height
                        radius: parent.radius
                        color: Style.primary
                    }
                }
                handle: Rectangle {
                    x: seekBar.leftPadding + seekBar.visualPosition * (seekBar.availableWidth - width)
                    y: seekBar.topPadding + seekBar.availableHeight / 2 - height / 2
                    width: 10
                    height: 10
                    radius: 5
                    color: Style.primary
                    visible: seekBar.hovered || seekBar.pressed || seekBar.activeFocus
                }
            }
            // Without a bar the times read "1:23 / 4:56".
            Text {
                id: total
                objectName: "mediaLength"
                anchors { verticalCenter: parent.verticalCenter }
                x: seekBar.visible ? parent.width - width : elapsed.width + 4
                text: (seekBar.visible ? "" : "/ ") + view.clock(view.info.length)
                font { family: Style.fontFamily; pixelSize: Style.captionSize }
                color: Style.secondary
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 6
            bottomPadding: 10
            spacing: 18

            TransportButton {
                objectName: "mediaPrevious"
                symbol: "backward.fill"
                label: "Previous"
                onClicked: view.nowPlaying.previous()
            }
            TransportButton {
                objectName: "mediaPlayPause"
                symbol: view.info.isPlaying ? "pause.fill" : "play.fill"
                symbolSize: 18
                label: view.info.isPlaying ? "Pause" : "Play"
                onClicked: view.nowPlaying.toggle()
            }
            TransportButton {
                objectName: "mediaNext"
                symbol: "forward.fill"
                label: "Next"
                onClicked: view.nowPlaying.next()
            }
        }

        Text {
            objectName: "mediaNote"
            x: Style.sidePadding
            width: parent.width - 2 * Style.sidePadding
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.hasPlayer ? "Controls the current media player." : "No media player is running."
            font { family: Style.fontFamily; pixelSize: Style.bodySize }
            color: Style.secondary
        }

        Flow {
            objectName: "mediaPlayers"
            x: Style.sidePadding
            width: parent.width - 2 * Style.sidePadding
            topPadding: 14
            spacing: 6
            visible: view.nowPlaying.players.count > 1

            Repeater {
                model: view.nowPlaying.players
                PlayerChip {}
            }
        }
    }

    // One running player: its icon and name; the one in view stands out.
    // It reaches this view by id, which Qt 6.4's qmllint takes for an
    // unknown name in an inline component, and sizes itself by its row,
    // whose id makes the content's assignment immediate.
    // qmllint disable unqualified deferred-property-id
    component PlayerChip: IslandButton {
        id: chip

        required property string id
        required property string name
        required property url iconSource
        readonly property bool current: id === view.nowPlaying.playerID

        objectName: "mediaPlayer_" + id
        height: 26
        width: chipRow.implicitWidth + 20
        hoverEnabled: true
        Accessible.name: name
        onClicked: view.nowPlaying.choose(id)

        background: Rectangle {
            radius: height / 2
            color: Style.fill(chip.current ? 0.16 : chip.hovered ? 0.1 : 0.05)
        }
        contentItem: Item {
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 6

                Image {
                    id: icon
                    objectName: "mediaPlayerIcon"
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    source: chip.iconSource
                    sourceSize { width: 32; height: 32 }
                    visible: status === Image.Ready
                }
                SymbolImage {
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !icon.visible
                    name: "music.note"
                    size: 12
                    color: Style.secondary
                }
                Text {
                    objectName: "mediaPlayerName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 140)
                    text: chip.name
                    elide: Text.ElideRight
                    font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: chip.current ? Style.semibold : Style.regular }
                    color: chip.current ? Style.primary : Style.secondary
                }
            }
        }
    }
    // qmllint enable unqualified deferred-property-id

    component TransportButton: IslandButton {
        id: button

        property string symbol
        property int symbolSize: 14
        property string label

        width: 36
        height: 36
        hoverEnabled: true
        Accessible.name: label

        contentItem: SymbolImage {
            name: button.symbol
            size: button.symbolSize
            weight: Style.semibold
            color: Style.primary
            opacity: button.pressed ? 0.6 : 1
        }
    }
}
