import QtQuick
import Tessermoor.UI

// The clipboard module: the history, newest first.
Item {
    objectName: "clipboardView"
    required property QtObject clipboard
}
