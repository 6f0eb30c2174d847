#pragma once

#include "UI/ShelfAnimation.h"

#include <QRectF>

class IslandChrome;

// The decisions of an animated move between two window frames (global
// points, y upward).
namespace MoveDecisions {

// Animated only when asked, when there is something to animate (a new frame,
// or an animation to redirect) and when the start frame is more than a point
// across.
bool animates(bool animated, const QRectF& from, const QRectF& to, bool animationHeld);
// Shrinking when the target is shorter; at the same height (within half a
// point), when it is no wider.
bool isShrinking(const QRectF& from, const QRectF& to);
// The window frame the outline animates inside: the larger of the two.
QRectF hostFrame(const QRectF& from, const QRectF& to);
// An opening move's target fills its host.
bool isOpening(const QRectF& to, const QRectF& host);
// `frame` in the host window's own points (y upward from its lower-left corner).
QRectF inHost(const QRectF& frame, const QRectF& host);

} // namespace MoveDecisions

// Moves the island window to the frames its controller asks for: at once, or
// by resizing the window once to the larger of the two frames and animating
// the outline inside it, the window keeping its size until the outline has
// arrived. Publishes `shelfIdle` and `shelfReady` on the island's chrome.
// Main thread only.
class IslandMover {
public:
    // `panel`, `clock` and `chrome` must outlive the mover.
    IslandMover(ShelfPanel& panel, FrameClock& clock, IslandChrome& chrome);

    // The outline's animation, for the window's own layout: call its
    // layout() whenever the window's size changes.
    ShelfAnimation& shelf() { return m_shelf; }

    // The frame last asked for; null while the window is hidden.
    QRectF appliedFrame() const { return m_applied; }

    void move(const QRectF& target, bool animated);

    // The window has been hidden: any animation stops, and the next move
    // starts from its target.
    void forget();

private:
    void applyNow(const QRectF& target);
    void finish(const QRectF& target);
    void resizeTo(const QRectF& frame);

    ShelfPanel& m_panel;
    IslandChrome& m_chrome;
    ShelfAnimation m_shelf;
    QRectF m_applied;
};
