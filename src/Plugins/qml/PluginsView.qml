import QtQuick
import Tessermoor.UI

// The plugins module: one button per plugin file.
Item {
    objectName: "pluginsView"
    required property QtObject plugins
    required property QtObject engine
}
