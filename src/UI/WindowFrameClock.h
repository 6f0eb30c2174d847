#pragma once

#include "UI/ShelfAnimation.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>

class QQuickWindow;

// Frames of a Qt Quick window, timed by the monotonic clock: while a link
// runs, every frame the window animates calls it back and asks the window
// for the next frame. A window that shows nothing (hidden or covered)
// animates no frames, so a slow timer stands in for them then and an
// animation always ends.
//
// The environment variable TESSERMOOR_ANIMATION_SCALE (a number above 0,
// default 1) slows time down by that factor, to look at animations frame by
// frame.
class WindowFrameClock : public QObject, public FrameClock {
    Q_OBJECT

public:
    explicit WindowFrameClock(QQuickWindow& window, QObject* parent = nullptr);

    int start(Frame frame) override;
    void stop(int link) override;
    int framesShown() const override { return m_swapped.load(std::memory_order_relaxed); }

    // Seconds since the clock was made (scaled).
    double now() const;

private:
    void onFrame();

    QQuickWindow& m_window;
    QElapsedTimer m_time;
    double m_scale = 1;
    QTimer m_standIn;
    std::map<int, Frame> m_links;
    int m_last = 0;
    // Counted on the render thread.
    std::atomic<int> m_swapped{0};
};
