import QtQuick
import Tessermoor.UI

// The files module: the tray's files, newest batch first.
Item {
    objectName: "fileTrayView"
    required property QtObject tray
}
