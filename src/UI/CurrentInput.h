#pragma once

#include <QEvent>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The input event the application is delivering right now, for views that
// must tell a user's click from any other cause of a change (a value set
// while a view is rebuilt, the keyboard, an animation). It watches every
// window's input and forgets the event once the event loop has moved on.
// Main thread only.
class CurrentInput : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit CurrentInput(QObject* parent = nullptr);
    ~CurrentInput() override;

    // Whether the current event is a left-button press or release in a
    // window taller than `minimumWindowHeight`, within `bottom` of that
    // window's lower edge (all in logical pixels).
    Q_INVOKABLE bool isLeftClickNearBottom(double bottom, double minimumWindowHeight) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Input {
        bool leftButton = false; // a left press or release
        double windowHeight = 0;
        double y = 0;
    };
    void forgetLater();

    std::optional<Input> m_current;
    bool m_forgetting = false;
};
