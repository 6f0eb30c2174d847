pragma ComponentBehavior: Bound
import QtQuick
import Tessermoor.UI

// A volume row's menu: the output the application plays on. "System
// default" sends its streams to the current default so they follow it from
// then on; an output keeps them there. The check mark is on where it plays
// now: on "System default" while that is the default output.
ContextMenu {
    id: menu

    required property MixerEngine engine
    required property string appId
    // The name of the output the application plays on; empty when it has no stream.
    property string output

    readonly property var current: {
        const outputs = menu.engine.outputs
        for (let i = 0; i < outputs.length; ++i)
            if (outputs[i].name === menu.output)
                return outputs[i]
        return null
    }
    readonly property bool onDefault: current !== null && current.isDefault
    // What the user reads for the output it plays on.
    readonly property string outputDescription: current !== null ? current.description : ""

    // Wide enough for the longest description, within the island's sides.
    margins: Style.sidePadding
    width: Math.min(Math.max(160, Math.ceil(widest) + 38 + leftPadding + rightPadding), 320)
    readonly property real widest: {
        let widest = metrics.advanceWidth("System default")
        for (const output of menu.engine.outputs)
            widest = Math.max(widest, metrics.advanceWidth(output.description))
        return widest
    }

    FontMetrics {
        id: metrics
        font { family: Style.fontFamily; pixelSize: Style.rowTitleSize }
    }

    Text {
        objectName: "playOnTitle"
        height: 24
        leftPadding: 10
        verticalAlignment: Text.AlignVCenter
        text: "Play on"
        color: Style.secondary
        font { family: Style.fontFamily; pixelSize: Style.bodySize; weight: Style.semibold }
    }
    PlayOnEntry {
        objectName: "playOnDefault"
        text: "System default"
        current: menu.onDefault
        onTriggered: menu.engine.playOn(menu.appId, "")
    }
    Instantiator {
        model: menu.engine.outputs
        delegate: PlayOnEntry {
            required property var modelData
            objectName: "playOn_" + modelData.name
            text: modelData.description
            current: !menu.onDefault && modelData.name === menu.output
            onTriggered: menu.engine.playOn(menu.appId, modelData.name)
        }
        // After the title and "System default".
        onObjectAdded: (index, object) => menu.insertItem(index + 2, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
