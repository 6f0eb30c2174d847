import QtQuick
import Tessermoor.UI

// The share module: the tray's files and the links made for them.
Item {
    objectName: "shareView"
    required property QtObject tray
    required property QtObject cloud
    required property QtObject hub
}
