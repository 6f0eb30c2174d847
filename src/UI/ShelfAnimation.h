#pragma once

#include <QObject>
#include <QRectF>

#include <functional>
#include <optional>

// A source of display frames, such as a window's frame swaps timed by a
// monotonic clock. Each link calls back once per displayed frame with its own
// id and the frame's time in seconds, until it is stopped.
class FrameClock {
public:
    using Frame = std::function<void(int link, double seconds)>;

    virtual ~FrameClock() = default;
    // Returns the new link's id, never 0.
    virtual int start(Frame frame) = 0;
    virtual void stop(int link) = 0;
    // How many frames the display has been handed so far (for statistics;
    // 0 where nothing is shown).
    virtual int framesShown() const { return 0; }
    // Frames a second the display shows (0 where nothing is shown).
    virtual double refreshRate() const { return 0; }
};

// What the island's animation needs of its window. Frames are global points
// (y upward); outline and content rectangles are in the window's own points,
// y upward from its lower-left corner.
class ShelfPanel {
public:
    virtual ~ShelfPanel() = default;
    virtual QRectF frame() const = 0;
    virtual bool isVisible() const = 0;
    // Moves and resizes the window at once, without showing any size in
    // between.
    virtual void setFrame(const QRectF& frame) = 0;
    // Paints the black outline of `rect` and clips the content and the input
    // region to it.
    virtual void showOutline(const QRectF& rect) = 0;
    // The content stays at `rect` whatever the window's size.
    virtual void pinContent(const QRectF& rect) = 0;
    // The content fills the window and follows its size.
    virtual void fitContent() = 0;
};

// A cubic Bézier timing curve from (0, 0) to (1, 1) with control points
// (x1, y1) and (x2, y2).
struct CubicTiming {
    double x1, y1, x2, y2;

    // The curve's y where its x is `t`, found by Newton's method.
    double valueAt(double t) const;
};

// The island outline's own animation between two rectangles, the "shelf":
// the black shape grows out of the notch and folds back into it inside a
// window whose size stays fixed meanwhile. Main thread only.
class ShelfAnimation : public QObject {
    Q_OBJECT

public:
    static constexpr double openingDuration = 0.24;
    static constexpr double closingDuration = 0.18;
    // A fast start and a long, soft landing.
    static constexpr CubicTiming timing{0.2, 0.9, 0.2, 1.0};

    ShelfAnimation(ShelfPanel& panel, FrameClock& clock, QObject* parent = nullptr);
    ~ShelfAnimation() override;

    // While held, layout() leaves the content and the outline alone: an
    // animated move owns them.
    bool isHeld() const { return m_held; }
    void setHeld(bool held) { m_held = held; }
    // While set, each frame also pins the content to the outline, so the
    // content shrinks with it.
    bool tracksHost() const { return m_tracksHost; }
    void setTracksHost(bool tracks) { m_tracksHost = tracks; }
    // The outline rectangle last shown.
    QRectF shownRect() const { return m_shown; }
    bool isRunning() const { return m_link != 0; }

    // The window's size changed or was set: unless held, the content and
    // the outline fill the window again.
    void layout();

    // Animates the outline from `from` (default: the outline shown, if any,
    // else `to`) to `to`; 0.24 s when opening, else 0.18 s. An opening move
    // with `reveal` lays the content out at the window's size at once and
    // runs `reveal` on the next main-loop turn. A running animation is
    // replaced and its completion dropped. With a rectangle 1 point or less
    // across, nothing animates and `completion` runs at once.
    void animate(std::optional<QRectF> from, const QRectF& to, bool opening, std::function<void()> reveal,
                 std::function<void()> completion);

    // Stops the running animation where it is, without its completion.
    void end();

private:
    void step(int link, double seconds);
    void show(const QRectF& rect);
    QRectF bounds() const;

    ShelfPanel& m_panel;
    FrameClock& m_clock;
    bool m_held = false;
    bool m_tracksHost = false;
    QRectF m_shown;
    std::function<void()> m_done;
    int m_link = 0;
    QRectF m_from;
    QRectF m_to;
    std::optional<double> m_startTime;
    double m_duration = closingDuration;
    int m_steps = 0; // of the running animation
    int m_shownBefore = 0; // the clock's frames shown when it started
};

// Each of origin and size interpolated linearly; `t` 0 gives `from`.
QRectF lerp(const QRectF& from, const QRectF& to, double t);
