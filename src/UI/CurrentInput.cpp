/*
 * Records the mouse press or release being delivered to a window, so that code running during that
 * delivery can ask about it. The filter sits on the application object and writes the record
 * before the window gets the event. A queued call clears it once control is back in the event
 * loop.
 */
#include "UI/CurrentInput.h"

#include "Foundation/MainQueue.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

CurrentInput::CurrentInput(QObject* parent)
    : QObject(parent)
{
    MainQueue::assertMainThread();
    QCoreApplication::instance()->installEventFilter(this);
}

CurrentInput::~CurrentInput()
{
    // The application object may be gone before this one is.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool CurrentInput::isLeftClickNearBottom(double bottom, double minimumWindowHeight) const
{
    // The y axis runs down from the window's top: with a height of 400 and a bottom of 58, y must
    // be at least 342.
    return m_current && m_current->leftButton && m_current->windowHeight > minimumWindowHeight
        && m_current->y >= m_current->windowHeight - bottom;
}

bool CurrentInput::eventFilter(QObject* watched, QEvent* event)
{
    // An application-wide filter sees events for objects of every kind; this test makes the cast
    // to QWindow below valid.
    if (!watched->isWindowType())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_current = Input{mouse->button() == Qt::LeftButton, double(static_cast<QWindow*>(watched)->height()),
                          mouse->position().y()};
        forgetLater();
        break;
    }
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Replaces an earlier click with a record whose leftButton is false, in case that click
        // has not been forgotten yet.
        m_current = Input{};
        forgetLater();
        break;
    default:
        break;
    }
    return false;
}

// What a handler sees during this event's delivery; by the next turn of
// the event loop it is over.
void CurrentInput::forgetLater()
{
    // One queued reset serves all the events that arrive before it runs.
    if (std::exchange(m_forgetting, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_forgetting = false;
            m_current.reset();
        },
        Qt::QueuedConnection);
}
