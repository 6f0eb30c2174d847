/*
 * Moves the shelf panel to a target frame, at once or by animating an outline inside a window of
 * fixed size. For an animation, move gives the window the larger frame and expresses both ends in
 * its coordinates; finish then brings the window to the target. The last requested target is kept
 * in m_applied, which identifies repeated requests and completions that a newer move has
 * overtaken.
 */
#include "UI/IslandMover.h"

#include "Foundation/MainQueue.h"
#include "UI/IslandChrome.h"

#include <cmath>

namespace MoveDecisions {

bool animates(bool animated, const QRectF& from, const QRectF& to, bool animationHeld)
{
    // Equal frames still animate while the shelf is held, because the outline may be partway to
    // somewhere else.
    return animated && (from != to || animationHeld) && from.width() > 1 && from.height() > 1;
}

bool isShrinking(const QRectF& from, const QRectF& to)
{
    // Heights within half a point count as equal and leave the choice to the widths; equal widths
    // then count as shrinking.
    if (std::abs(from.height() - to.height()) > 0.5)
        return to.height() < from.height();
    return from.width() >= to.width();
}

QRectF hostFrame(const QRectF& from, const QRectF& to)
{
    return isShrinking(from, to) ? from : to;
}

bool isOpening(const QRectF& to, const QRectF& host)
{
    // When shrinking from 508 by 400 to 238 by 32 the host is the old frame, so this is false;
    // when growing, the target is the host and it is true.
    return to.height() >= host.height() - 0.5 && to.width() >= host.width() - 8;
}

QRectF inHost(const QRectF& frame, const QRectF& host)
{
    return {frame.x() - host.x(), frame.y() - host.y(), frame.width(), frame.height()};
}

} // namespace MoveDecisions

IslandMover::IslandMover(ShelfPanel& panel, FrameClock& clock, IslandChrome& chrome)
    : m_panel(panel)
    , m_chrome(chrome)
    , m_shelf(panel, clock)
{}

void IslandMover::move(const QRectF& target, bool animated)
{
    using namespace MoveDecisions;
    MainQueue::assertMainThread();
    const bool visible = m_panel.isVisible();
    if (target == m_applied && visible)
        return; // the common case: a relayout that changes nothing
    const QRectF current = m_panel.frame();
    // A hidden panel, or one with no applied target, starts at its target, leaving no distance to
    // animate.
    const QRectF from = visible && !m_applied.isNull() ? current : target;
    // Read before setHeld(true) below, since the choice of a start needs the earlier state.
    const bool held = m_shelf.isHeld();
    m_applied = target;
    if (!animates(animated, from, target, held)) {
        applyNow(target);
        return;
    }
    // The window takes the larger frame once, before the outline moves, so it
    // never changes size while the outline animates inside it.
    const QRectF host = hostFrame(from, target);
    const bool resized = current != host;
    if (resized) {
        m_shelf.setHeld(true);
        // The content is pinned at its present size before the resize, then at its place within
        // the new host.
        m_panel.pinContent(QRectF(QPointF(0, 0), current.size()));
        resizeTo(host);
    }
    // Redirecting a running animation starts from the outline shown now.
    std::optional<QRectF> start;
    // A new host changes the coordinate origin, so the start must be given again even if an
    // animation was running.
    if (resized || !held) {
        start = inHost(from, host);
        if (resized)
            m_panel.pinContent(*start);
    }
    const bool opening = isOpening(target, host);
    m_shelf.layout();
    m_chrome.setShelfIdle(false);
    m_chrome.setShelfReady(false);
    std::function<void()> reveal;
    if (opening)
        reveal = [this] { m_chrome.setShelfReady(true); };
    m_shelf.animate(start, inHost(target, host), opening, std::move(reveal), [this, target] { finish(target); });
}

void IslandMover::forget()
{
    m_shelf.end();
    m_shelf.setHeld(false);
    m_shelf.setTracksHost(false);
    // With no applied target, the next move starts afresh even if the panel is visible.
    m_applied = QRectF();
}

void IslandMover::finish(const QRectF& target)
{
    if (m_applied != target)
        return; // a newer move owns the window
    // After growing, the window normally has the target frame already; after shrinking, it gives
    // up the larger frame here.
    if (m_panel.frame() != target)
        resizeTo(target);
    m_shelf.end();
    m_shelf.setHeld(false);
    m_panel.fitContent();
    m_shelf.layout();
    m_chrome.setShelfIdle(true);
}

void IslandMover::applyNow(const QRectF& target)
{
    m_shelf.end();
    m_shelf.setHeld(false);
    m_shelf.setTracksHost(false);
    m_chrome.setShelfIdle(true);
    resizeTo(target);
}

void IslandMover::resizeTo(const QRectF& frame)
{
    m_panel.setFrame(frame);
    m_shelf.layout();
}
