import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// The media module: the track the desktop's media player plays, its
// picture, and back, play/pause and forward.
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

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 10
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
    }

    component TransportButton: AbstractButton {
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
