import QtQuick
import QtQuick.Controls.Basic
import Tessermoor.UI

// A slider the keyboard moves once Tab is on it: Left and Right by a
// twentieth of its range, Page Down and Page Up by a quarter. A step is
// only asked for (stepped): the owner passes it on, and the value comes
// back from what it shows.
Slider {
    id: control

    signal stepped(real value)

    focusPolicy: Qt.TabFocus

    // The share of the range each key moves by.
    function stepFor(key) {
        switch (key) {
        case Qt.Key_Left: return -0.05
        case Qt.Key_Right: return 0.05
        case Qt.Key_PageDown: return -0.25
        case Qt.Key_PageUp: return 0.25
        }
        return 0
    }

    Keys.onPressed: (event) => {
        const step = event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier) ? 0 : stepFor(event.key)
        if (step === 0)
            return
        event.accepted = true
        const range = control.to - control.from
        // Whole thousandths of the range, so steps add up without drift.
        const share = Math.round(((control.value - control.from) / range + step) * 1000) / 1000
        control.stepped(control.from + Math.min(Math.max(share, 0), 1) * range)
    }

    FocusRing { shown: control.visualFocus }
}
