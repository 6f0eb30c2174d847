pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// "How it works": what each part of the program does and where its data
// stays, shown over the island from the footer's help button.
IslandPopup {
    id: panel
    objectName: "helpPanel"

    readonly property var paragraphs: [
        "Drag a slider to set an app’s volume. Double-click the percentage to restore 100%. At full volume, "
            + "Tessermoor steps aside and the app plays as usual.",
        "The sound server (PulseAudio or PipeWire) does the capturing and asks no permission. Audio stays on "
            + "this computer.",
        "Clipboard history and the file tray stay on this computer. Copies from password managers are skipped.",
        "Alerts lists Tessermoor’s own notices. Worldwide Share uploads to cloud storage, 2 GB in all, behind a "
            + "password. Companion reaches your phone through the public relay or over Wi‑Fi.",
        "Plugins are JSON files in ~/.local/share/Tessermoor/Plugins. Media controls any MPRIS player."
    ]

    width: 280 + 2 * padding

    // The Flickable sizes itself by the text column it holds, so the column
    // has an id, which makes the assignment immediate (no default content
    // is made first either way).
    // qmllint disable deferred-property-id
    contentItem: Flickable {
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            width: parent.width
            spacing: 8

            Text {
                objectName: "helpHeading"
                text: "How it works"
                font { family: Style.fontFamily; pixelSize: Style.headingSize; weight: Style.semibold }
                color: Style.primary
            }

            Repeater {
                model: panel.paragraphs
                Text {
                    required property string modelData
                    width: column.width
                    text: modelData
                    wrapMode: Text.Wrap
                    font { family: Style.fontFamily; pixelSize: Style.bodySize }
                    color: Style.secondary
                }
            }
        }
    }
    // qmllint enable deferred-property-id
}
