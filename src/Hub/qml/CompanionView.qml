import QtQuick
import Tessermoor.UI

// The companion module: the phone's QR code, its address and the Wi-Fi address.
Item {
    objectName: "companionView"
    required property QtObject hub
    required property QtObject relay
}
