import QtQuick
import Tessermoor.UI

// The media module: what plays now and its controls.
Item {
    objectName: "mediaView"
    required property QtObject nowPlaying
}
