#pragma once

#include <QObject>

// Whether the desktop shows tray icons, and word when that may have
// changed. Main thread only.
class SystemTray : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether an icon shown now would appear in a tray.
    virtual bool available() = 0;

Q_SIGNALS:
    // A tray may have come or gone: available() may answer otherwise now.
    void changed();
};
