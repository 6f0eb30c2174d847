import QtQuick
import Tessermoor.UI

// The QR code of `text` on a white rounded square: the code `codeSize`
// square, drawn pixel for pixel without smoothing, `padding` of white
// around it. `shown` is true once the code has been drawn; a text no code
// can hold never shows.
Rectangle {
    id: square

    property string text
    property int codeSize: 120
    property int padding: 8
    readonly property bool shown: text !== "" && code.status === Image.Ready

    width: codeSize + 2 * padding
    height: width
    radius: Style.cornerRadius
    color: "white"
    visible: shown

    Image {
        id: code
        objectName: "qrCode"
        x: square.padding
        y: square.padding
        width: square.codeSize
        height: square.codeSize
        // Asked for at the screen's pixel size, so every module is whole pixels.
        sourceSize { width: square.codeSize * Screen.devicePixelRatio; height: square.codeSize * Screen.devicePixelRatio }
        source: square.text === "" ? "" : "image://qrCode/" + encodeURIComponent(square.text)
        smooth: false
        mipmap: false
        cache: false
    }
}
