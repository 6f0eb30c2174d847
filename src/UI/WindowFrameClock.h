#pragma once

#include "UI/ShelfAnimation.h"

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>

class QQuickWindow;

// Frames of a Qt Quick window paced to its screen's refresh rate, timed by
// the monotonic clock. The software renderer on X draws as fast as it is
// asked (there is no vertical sync to wait for), so the clock ticks once per
// refresh period: each tick calls every link back, and the outline, mask and
// content they change go to the screen in the one frame the tick then asks
// the window for. Changes made while the window draws a frame would make it
// draw another at once, so the links never run inside a frame. A window that
// shows nothing draws no frames, and its animations still end on time.
//
// The clock also drives Qt's animations (the views' transitions), which
// would otherwise tick on a timer of their own and draw frames between the
// clock's.
//
// A growing window mask makes the X server expose the window again, and Qt
// answers every exposure with a full frame at once: a second frame each
// tick. While links run, the clock holds such exposures of a window that is
// already exposed back (each tick's frame redraws the animated outline,
// which fills the window) and hands the window one when the last link ends.
//
// The environment variable TESSERMOOR_ANIMATION_SCALE (a number above 0,
// default 1) slows time down by that factor, to look at animations frame by
// frame.
class WindowFrameClock : public QObject, public FrameClock {
    Q_OBJECT

public:
    explicit WindowFrameClock(QQuickWindow& window, QObject* parent = nullptr);
    ~WindowFrameClock() override;

    int start(Frame frame) override;
    void stop(int link) override;
    int framesShown() const override { return m_swapped.load(std::memory_order_relaxed); }
    double refreshRate() const override;

    // Seconds since the clock was made (scaled).
    double now() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Qt's animations, advanced on the clock's ticks while any runs.
    class AnimationDriver : public QAnimationDriver {
    public:
        explicit AnimationDriver(WindowFrameClock& clock)
            : m_clock(clock)
        {}

    protected:
        void start() override;
        void stop() override;

    private:
        WindowFrameClock& m_clock;
    };

    bool isTicking() const { return !m_links.empty() || m_driver.isRunning(); }
    void scheduleTick();
    void onTick();

    QQuickWindow& m_window;
    QElapsedTimer m_time;
    double m_scale = 1;
    QTimer m_tick;
    std::map<int, Frame> m_links;
    int m_last = 0;
    // Unscaled nanoseconds on m_time: the earliest the next tick may come.
    qint64 m_nextTick = 0;
    bool m_exposed = false;
    // An exposure was held back while links ran.
    bool m_heldExposure = false;
    AnimationDriver m_driver{*this};
    // Counted on the render thread.
    std::atomic<int> m_swapped{0};
};
