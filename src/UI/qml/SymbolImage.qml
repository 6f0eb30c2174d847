import QtQuick
import Tessermoor.UI
import "Symbols.js" as Symbols

// A named symbol drawn as a glyph of the Material Icons font; names the
// table does not know show the puzzle piece. Sized by `size` (the font's
// pixel size) and centred in the item.
Text {
    id: symbol

    property string name
    property int size: Style.bodySize
    property int weight: Style.medium
    // Whether the table knows `name`.
    readonly property bool known: Symbols.known(name)

    text: Symbols.glyph(name)
    font.family: Style.symbolFamily
    // The symbol font has a single weight; the text of a symbol is a glyph
    // that lands a little smaller than the text font at the same size.
    font.pixelSize: Math.round(size * 1.3)
    color: Style.primary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
