#pragma once

#include <QObject>

// Whether the desktop shows tray icons, and word when that may have
// changed. Main thread only.
class SystemTray : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether an icon shown now would appear in a tray, as far as known;
    // never waits for an answer.
    virtual bool available() = 0;
    // Whether every answer available() depends on has come (the first
    // question may leave one pending); changed() follows the last.
    virtual bool settled() const { return true; }

Q_SIGNALS:
    // A tray may have come or gone, or an answer came: available() may
    // answer otherwise now.
    void changed();
};
