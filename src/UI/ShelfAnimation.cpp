/*
 * Moves an outline from one rectangle to another over a fixed time, one redraw per clock frame.
 * animate() stops the old link, records both rectangles and the completion, and starts a new link;
 * step() turns each frame's time into a rectangle and, at the end, stops the link and runs the
 * completion. layout() makes content and outline fill the window, but not while m_held is set.
 * animate() sets that flag and a finished animation leaves it set, so layout() does nothing until
 * setHeld(false).
 */
#include "UI/ShelfAnimation.h"

#include "Foundation/MainQueue.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

// How many frames each animation showed (and how many steps it took), for
// bench/opening; off unless QT_LOGGING_RULES turns
// "tessermoor.ui.frames.debug" on.
Q_LOGGING_CATEGORY(lcFrames, "tessermoor.ui.frames", QtInfoMsg)

namespace {

// Whether both sides are more than a point: anything thinner is not worth
// animating.
bool isAnimatable(const QRectF& rect)
{
    return rect.width() > 1 && rect.height() > 1;
}

} // namespace

double CubicTiming::valueAt(double t) const
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    auto curve = [](double a, double b, double u) {
        return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u;
    };
    auto slope = [](double a, double b, double u) {
        return 3 * a * (1 - u) * (1 - u) + 6 * (b - a) * u * (1 - u) + 3 * (1 - b) * u * u;
    };
    double u = t;
    for (int i = 0; i < 8; ++i) {
        const double error = curve(x1, x2, u) - t;
        if (std::abs(error) < 0.0008)
            break;
        const double derivative = slope(x1, x2, u);
        if (std::abs(derivative) < 0.0001)
            break;
        // With x1 = x2 = 0.2 and t = 0.5, the first guess u = 0.5 gives x = 0.275 and slope 0.75,
        // so u moves by 0.3 to 0.8; the clamp keeps an overshoot on the curve.
        u = std::clamp(u - error / derivative, 0.0, 1.0);
    }
    return curve(y1, y2, u);
}

QRectF lerp(const QRectF& from, const QRectF& to, double t)
{
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return {mix(from.x(), to.x()), mix(from.y(), to.y()), mix(from.width(), to.width()),
            mix(from.height(), to.height())};
}

ShelfAnimation::ShelfAnimation(ShelfPanel& panel, FrameClock& clock, QObject* parent)
    : QObject(parent)
    , m_panel(panel)
    , m_clock(clock)
{}

ShelfAnimation::~ShelfAnimation()
{
    end();
}

QRectF ShelfAnimation::bounds() const
{
    return {QPointF(0, 0), m_panel.frame().size()};
}

void ShelfAnimation::show(const QRectF& rect)
{
    m_panel.showOutline(rect);
    m_shown = rect;
}

void ShelfAnimation::layout()
{
    if (m_held)
        return;
    m_panel.fitContent();
    show(bounds());
}

void ShelfAnimation::animate(std::optional<QRectF> from, const QRectF& to, bool opening, std::function<void()> reveal,
                             std::function<void()> completion)
{
    MainQueue::assertMainThread();
    end();
    m_held = true;
    m_done = std::move(completion);
    // Before anything has been shown m_shown has width 0, so the move starts at its own target.
    const QRectF start = from.value_or(m_shown.width() > 1 ? m_shown : to);
    if (!isAnimatable(start) || !isAnimatable(to)) {
        // Released before the completion runs, so a layout() called from there takes effect.
        m_held = false;
        if (auto done = std::exchange(m_done, nullptr))
            done();
        return;
    }
    m_from = start;
    m_to = to;
    // Time counts from the first frame delivered, so a wait before it uses up none of the
    // duration.
    m_startTime.reset();
    m_steps = 0;
    m_shownBefore = m_clock.framesShown();
    m_duration = opening ? openingDuration : closingDuration;
    m_tracksHost = !opening;
    show(start);
    m_panel.pinContent(start);
    if (opening && reveal) {
        // The content takes its final size at once and appears while the
        // outline is still growing.
        m_tracksHost = false;
        m_panel.fitContent();
        MainQueue::async(this, std::move(reveal));
    }
    m_link = m_clock.start([this](int link, double seconds) { step(link, seconds); });
}

void ShelfAnimation::end()
{
    if (m_link != 0)
        m_clock.stop(std::exchange(m_link, 0));
}

void ShelfAnimation::step(int link, double seconds)
{
    if (link != m_link) {
        m_clock.stop(link); // a replaced link stops itself
        return;
    }
    if (!m_startTime)
        m_startTime = seconds;
    const double t = std::clamp((seconds - *m_startTime) / m_duration, 0.0, 1.0);
    const QRectF rect = t >= 1 ? m_to : lerp(m_from, m_to, timing.valueAt(t));
    show(rect);
    ++m_steps;
    if (m_tracksHost)
        m_panel.pinContent(rect);
    if (t >= 1) {
        qCDebug(lcFrames, "%s animation: %d frames in %.3f s at %.1f Hz (%d steps)",
                m_duration == openingDuration ? "opening" : "closing", m_clock.framesShown() - m_shownBefore,
                seconds - *m_startTime, m_clock.refreshRate(), m_steps);
        // The completion may call animate() again. Taking it out of m_done and ending this link
        // first keeps the new animation's completion and link intact.
        auto done = std::exchange(m_done, nullptr);
        end();
        if (done)
            done();
    }
}
