import QtQuick
import Tessermoor.UI

// The volume module: the output, the system row and one row per application.
Item {
    objectName: "volumeView"
    required property QtObject engine
}
