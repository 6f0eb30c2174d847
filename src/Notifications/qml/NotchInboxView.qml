import QtQuick
import Tessermoor.UI

// The alerts module: the program's own notices.
Item {
    objectName: "inboxView"
    required property QtObject inbox
}
