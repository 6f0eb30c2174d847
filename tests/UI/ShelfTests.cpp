/*
 * Plays IslandMover's window moves and outline animations against a recording panel and a
 * hand-driven clock, so time passes in those tests when a test ticks it. A move reaches the panel
 * as frames and outlines and the clock as started and stopped links; tests then compare those
 * records with the chrome's idle and ready flags. Every test gets fresh objects, and the helpers
 * that settle the island first clear the panel's records, so what is checked comes from the test's
 * own moves. The pure decisions and the timing curve are checked directly from values, and the
 * last test uses a real window and clock.
 */
#include "Foundation/Preferences.h"
#include "UI/IslandChrome.h"
#include "UI/IslandMover.h"
#include "UI/WindowFrameClock.h"
#include "support/TestMain.h"

#include <QMap>
#include <QQuickWindow>
#include <QSet>

#include <memory>

namespace {

// Stands in for the window. It keeps outlines apart from the frame, so a test can tell a resized
// window from one that only draws a different outline inside itself.
class FakePanel : public ShelfPanel {
public:
    QRectF frame() const override { return m_frame; }
    bool isVisible() const override { return visible; }
    // Equal frames are appended too, so a redundant resize shows up as an extra entry.
    void setFrame(const QRectF& frame) override
    {
        m_frame = frame;
        frames << frame;
    }
    void showOutline(const QRectF& rect) override { outlines << rect; }
    void pinContent(const QRectF& rect) override { content = rect; }
    void fitContent() override { content.reset(); }

    // Changed by the tests alone: setFrame() does not show the panel, so a test that needs a
    // visible start must set this itself.
    bool visible = false;
    QList<QRectF> frames; // every frame set, in order
    QList<QRectF> outlines; // every outline shown, in order
    std::optional<QRectF> content; // pinned there; nothing: fills the window

private:
    QRectF m_frame;
};

// Numbers its links from 1 and never reuses a number, so tests can name a link by the order it was
// started in: the first animation is 1, its replacement 2.
class FakeClock : public FrameClock {
public:
    int start(Frame frame) override
    {
        m_frames.insert(++m_last, std::move(frame));
        running.insert(m_last);
        return m_last;
    }
    // The callback stays in m_frames, which is what lets fire() deliver a frame to a link that has
    // already been stopped.
    void stop(int link) override
    {
        running.remove(link);
        stopped << link;
    }
    // One frame at `seconds` from every running link.
    void tick(double seconds)
    {
        // A callback may stop its own link or start another, which changes `running` during the
        // loop. Iterating over a copy keeps the loop valid, and a link started during this tick
        // gets its first frame on the next one.
        const QSet<int> links = running;
        for (int link : links)
            m_frames[link](link, seconds);
    }
    // A late frame from `link`, running or not.
    void fire(int link, double seconds) { m_frames[link](link, seconds); }
    // Also the number of links started so far, so 0 means that no animation has begun.
    int last() const { return m_last; }

    QSet<int> running;
    // A list rather than a set, so that stopping the same link twice counts twice.
    QList<int> stopped;

private:
    QMap<int, Frame> m_frames;
    int m_last = 0;
};

// The collapsed island over a notch and the expanded panel (global points).
const QRectF ear(648, 944, 242, 38);
// Both rectangles end at y = 982 (944 + 38 and 528 + 454), so they share that edge. Subtracting
// this origin from the ear gives earInPanel: 648 - 502 = 146 and 944 - 528 = 416.
const QRectF panelFrame(502, 528, 508, 454);
// The ear inside the expanded panel's window.
const QRectF earInPanel(146, 416, 242, 38);
// Outlines are in the window's own coordinates, so a full outline starts at 0, 0 whatever the
// window's global position.
const QRectF panelBounds(0, 0, 508, 454);

// QRectF's own == tolerates small differences. This compares the sides without tolerance, for
// places where the outline must land on a value and not merely near it.
bool exactly(const QRectF& a, const QRectF& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

} // namespace

class ShelfTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<IslandChrome> m_chrome;
    // Plain views of the objects owned below, used to reach the fakes' records. They are valid
    // from init() until cleanup() of the same test.
    FakePanel* m_panel = nullptr;
    FakeClock* m_clock = nullptr;
    std::unique_ptr<FakePanel> m_panelOwner;
    std::unique_ptr<FakeClock> m_clockOwner;
    std::unique_ptr<IslandMover> m_mover;

    // The collapsed island on screen, as start-up leaves it.
    void showCollapsed()
    {
        // Applied without animation, so no link is started and the first animated move of a test
        // gets link 1.
        m_mover->move(ear, false);
        m_panel->visible = true;
        m_panel->frames.clear();
        m_panel->outlines.clear();
    }

    // Opened and settled: the first frame at `start`, the last after 0.24 s.
    void showExpanded(double start = 1)
    {
        showCollapsed();
        m_mover->move(panelFrame, true);
        // The first tick only sets the animation's zero time; the second, 0.25 s later, is past
        // the 0.24 s duration and completes it.
        m_clock->tick(start);
        m_clock->tick(start + 0.25);
        // Delivers events already posted, so that anything the opening queued runs now and not in
        // the middle of the test that follows.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!m_clock->running.size());
        m_panel->frames.clear();
        m_panel->outlines.clear();
    }

private Q_SLOTS:
    void init()
    {
        // m_dir lives as long as the test object, so every test opens the same path.
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("Tessermoor.conf")));
        m_chrome = std::make_unique<IslandChrome>(*m_preferences);
        m_panelOwner = std::make_unique<FakePanel>();
        m_clockOwner = std::make_unique<FakeClock>();
        m_panel = m_panelOwner.get();
        m_clock = m_clockOwner.get();
        m_mover = std::make_unique<IslandMover>(*m_panel, *m_clock, *m_chrome);
    }

    void cleanup()
    {
        // The mover was given the panel, clock and chrome by reference, so it has to go before
        // them; the chrome likewise goes before its preferences.
        m_mover.reset();
        m_clockOwner.reset();
        m_panelOwner.reset();
        m_chrome.reset();
        m_preferences.reset();
    }

    void timingCurve()
    {
        const CubicTiming curve = ShelfAnimation::timing;
        // The curve solved by bisection, independently of Newton's method.
        auto reference = [&](double t) {
            // One coordinate of a cubic Bézier curve whose end points are fixed at 0 and 1, with a
            // and b as the two control values; u is the curve's parameter, not time.
            auto at = [](double a, double b, double u) {
                return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u;
            };
            double low = 0, high = 1;
            // Each pass halves the interval around the u whose x equals t: if x at 0.5 is below t,
            // low becomes 0.5, otherwise high does. This relies on x rising with u. Sixty halvings
            // leave an interval of about 2^-60.
            for (int i = 0; i < 60; ++i)
                (at(curve.x1, curve.x2, (low + high) / 2) < t ? low : high) = (low + high) / 2;
            return at(curve.y1, curve.y2, low);
        };
        for (double t : {0.05, 0.25, 0.5, 0.75, 0.95})
            QVERIFY2(std::abs(curve.valueAt(t) - reference(t)) < 0.005, qPrintable(QString::number(t)));
        QVERIFY(curve.valueAt(0.5) > 0.8); // a fast start, a long soft landing
        QCOMPARE(curve.valueAt(0), 0.0);
        // Times outside 0 to 1 are held at the ends, so a late frame cannot carry a value past its
        // target.
        QCOMPARE(curve.valueAt(-1), 0.0);
        QCOMPARE(curve.valueAt(1), 1.0);
        QCOMPARE(curve.valueAt(2), 1.0);
    }

    void decisions_data()
    {
        QTest::addColumn<QRectF>("from");
        QTest::addColumn<QRectF>("to");
        QTest::addColumn<QRectF>("host");
        QTest::addColumn<bool>("opening");
        QTest::newRow("opening") << ear << panelFrame << panelFrame << true;
        QTest::newRow("collapsing") << panelFrame << ear << panelFrame << false;
        // Height decides the host before width: 454 beats 300, so the target hosts although the
        // start is 28 wider.
        QTest::newRow("taller and narrower")
            << QRectF(0, 0, 508, 300) << QRectF(0, 0, 480, 454) << QRectF(0, 0, 480, 454) << true;
        QTest::newRow("shorter and wider")
            << QRectF(0, 0, 480, 454) << QRectF(0, 0, 508, 300) << QRectF(0, 0, 480, 454) << false;
        QTest::newRow("same height, wider")
            << QRectF(0, 0, 400, 454) << QRectF(0, 0, 508, 454) << QRectF(0, 0, 508, 454) << true;
        // With equal heights the wider frame hosts, here the start. The target falls 508 - 499 = 9
        // short of it, which is too much to count as opening; the next row's 8 is still accepted.
        QTest::newRow("same height, narrower by 9")
            << QRectF(0, 0, 508, 454) << QRectF(0, 0, 499, 454) << QRectF(0, 0, 508, 454) << false;
        QTest::newRow("same height, narrower by 8")
            << QRectF(0, 0, 508, 454) << QRectF(4, 0, 500, 454) << QRectF(0, 0, 508, 454) << true;
        QTest::newRow("half a point taller counts as the same height")
            << QRectF(0, 0, 508, 454) << QRectF(0, 0, 508, 454.5) << QRectF(0, 0, 508, 454) << true;
        // Just past the half-point tolerance of the row above: 0.6 makes the target the taller
        // frame, so it becomes the host.
        QTest::newRow("0.6 taller grows")
            << QRectF(0, 0, 508, 454) << QRectF(0, 0, 508, 454.6) << QRectF(0, 0, 508, 454.6) << true;
    }

    void decisions()
    {
        QFETCH(QRectF, from);
        QFETCH(QRectF, to);
        QFETCH(QRectF, host);
        QFETCH(bool, opening);
        QCOMPARE(MoveDecisions::hostFrame(from, to), host);
        // Direction is judged from the target against the host, not against the start, so a target
        // that nearly fills the host counts as opening even when it is slightly smaller than the
        // start.
        QCOMPARE(MoveDecisions::isOpening(to, host), opening);
    }

    void animates_data()
    {
        QTest::addColumn<bool>("animated");
        QTest::addColumn<QRectF>("from");
        QTest::addColumn<QRectF>("to");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("expected");
        QTest::newRow("new frame") << true << ear << panelFrame << false << true;
        QTest::newRow("not asked to") << false << ear << panelFrame << false << false;
        QTest::newRow("same frame") << true << ear << ear << false << false;
        // An animation in progress may be heading elsewhere, so a move to the same frame must
        // still animate to turn it round.
        QTest::newRow("same frame, animation to redirect") << true << ear << ear << true << true;
        // A start side of 1 is too small to animate from, and either side is enough to rule it
        // out; 1.5 is accepted in the last row.
        QTest::newRow("from 1 wide") << true << QRectF(0, 0, 1, 38) << panelFrame << false << false;
        QTest::newRow("from 1 tall") << true << QRectF(0, 0, 242, 1) << panelFrame << false << false;
        QTest::newRow("from 1.5 square") << true << QRectF(0, 0, 1.5, 1.5) << panelFrame << false << true;
    }

    void animates()
    {
        QFETCH(bool, animated);
        QFETCH(QRectF, from);
        QFETCH(QRectF, to);
        QFETCH(bool, held);
        QFETCH(bool, expected);
        QCOMPARE(MoveDecisions::animates(animated, from, to, held), expected);
    }

    void unchangedVisibleFrameIsANoOp()
    {
        showCollapsed();
        m_mover->move(ear, true);
        QVERIFY(m_panel->frames.isEmpty());
        QVERIFY(m_panel->outlines.isEmpty());
        QCOMPARE(m_clock->last(), 0);
        // Hidden, the same frame is applied again (at once: nothing to animate).
        m_panel->visible = false;
        m_mover->move(ear, true);
        QCOMPARE(m_panel->frames, QList<QRectF>{ear});
        QCOMPARE(m_clock->last(), 0);
        QVERIFY(m_chrome->shelfIdle());
    }

    // The window takes the expanded frame once, before the outline grows in
    // it from the ear over 0.24 s, timed from the first frame.
    void opening()
    {
        showCollapsed();
        m_mover->move(panelFrame, true);
        QCOMPARE(m_panel->frames, QList<QRectF>{panelFrame});
        QCOMPARE(m_mover->shelf().shownRect(), earInPanel);
        QVERIFY(!m_panel->content); // the content is laid out at its final size at once
        QVERIFY(!m_chrome->shelfIdle());
        QVERIFY(!m_chrome->shelfReady());
        QTRY_VERIFY(m_chrome->shelfReady()); // revealed on the next main-loop turn

        // Time counts from this frame and not from move(), so progress is 0 and the outline is
        // still the ear.
        m_clock->tick(2.0);
        QCOMPARE(m_panel->outlines.last(), earInPanel);
        // 0.12 s of 0.24 s is half the time, but the curve is already more than 0.8 of the way.
        m_clock->tick(2.12);
        const double eased = ShelfAnimation::timing.valueAt(0.5);
        QVERIFY(eased > 0.8);
        QCOMPARE(m_panel->outlines.last(), lerp(earInPanel, panelBounds, eased));
        m_clock->tick(2.23);
        QVERIFY(!m_chrome->shelfIdle());
        QCOMPARE(m_clock->running.size(), 1);
        m_clock->tick(2.25);
        QVERIFY(exactly(m_panel->outlines.last(), panelBounds));
        QVERIFY(m_clock->running.isEmpty());
        QVERIFY(m_chrome->shelfIdle());
        QVERIFY(!m_mover->shelf().isHeld());
        QCOMPARE(m_panel->frames, QList<QRectF>{panelFrame}); // never resized after the start
        QVERIFY(!m_panel->content);
    }

    // The window keeps the expanded frame while the outline folds back over
    // 0.18 s with the content shrinking along; then it takes the ear's frame.
    void collapsing()
    {
        showExpanded();
        m_mover->move(ear, true);
        QVERIFY(m_panel->frames.isEmpty());
        QVERIFY(!m_chrome->shelfIdle());
        m_clock->tick(5.0);
        QCOMPARE(m_panel->outlines.last(), panelBounds);
        // Halfway through the 0.18 s; the content must be pinned to exactly the outline last
        // shown.
        m_clock->tick(5.09);
        QCOMPARE(m_panel->content, std::optional(m_panel->outlines.last()));
        m_clock->tick(5.17);
        QVERIFY(m_panel->frames.isEmpty());
        QVERIFY(!m_chrome->shelfIdle());
        m_clock->tick(5.19);
        QVERIFY(m_clock->running.isEmpty());
        QCOMPARE(m_panel->frames, QList<QRectF>{ear});
        // The window now has the ear's size, so the outline fills it from 0, 0 instead of sitting
        // at earInPanel.
        QCOMPARE(m_panel->outlines.last(), QRectF(0, 0, 242, 38));
        QVERIFY(!m_panel->content);
        QVERIFY(m_chrome->shelfIdle());
        QVERIFY(!m_chrome->shelfReady());
    }

    void collapseWhileOpeningStartsFromTheOutlineShown()
    {
        showCollapsed();
        m_mover->move(panelFrame, true);
        m_clock->tick(3.0);
        m_clock->tick(3.06);
        const QRectF shown = m_panel->outlines.last();
        QVERIFY(shown != earInPanel && shown != panelBounds);
        m_mover->move(ear, true);
        QCOMPARE(m_panel->frames, QList<QRectF>{panelFrame}); // no jump: the window stays the host
        QCOMPARE(m_clock->running, QSet<int>{2});
        // First frame of link 2, hence its time zero: the outline must be the one the opening had
        // reached. The end then falls at 3.07 + 0.18 = 3.25, just before the 3.26 tick.
        m_clock->tick(3.07);
        QVERIFY(exactly(m_panel->outlines.last(), shown));
        m_clock->tick(3.16);
        QVERIFY(m_panel->outlines.last().width() < shown.width());
        m_clock->tick(3.26);
        QCOMPARE(m_panel->frames.last(), ear);
        QVERIFY(m_chrome->shelfIdle());
    }

    void staleFrameChangesNothing()
    {
        showCollapsed();
        m_mover->move(panelFrame, true);
        m_clock->tick(3.0);
        m_clock->tick(3.06);
        m_mover->move(ear, true); // link 1 replaced by link 2
        const qsizetype outlines = m_panel->outlines.size();
        const QRectF shown = m_mover->shelf().shownRect();
        // 3.5 is well past link 1's end, so if the frame were accepted it would finish the
        // opening.
        m_clock->fire(1, 3.5);
        QCOMPARE(m_panel->outlines.size(), outlines);
        QCOMPARE(m_mover->shelf().shownRect(), shown);
        QCOMPARE(m_clock->stopped.count(1), 2); // replaced, then stopped itself
        QCOMPARE(m_clock->running, QSet<int>{2});
        QCOMPARE(m_panel->frames, QList<QRectF>{panelFrame});
        QVERIFY(!m_chrome->shelfIdle());
    }

    // An immediate move during an animation takes the window; the replaced
    // animation never completes and never moves the window back.
    void newerMoveOwnsTheWindow()
    {
        showCollapsed();
        m_mover->move(panelFrame, true);
        m_clock->tick(4.0);
        const QRectF taller(502, 428, 508, 554);
        m_mover->move(taller, false);
        QCOMPARE(m_panel->frames.last(), taller);
        QVERIFY(m_chrome->shelfIdle());
        QCOMPARE(m_mover->shelf().shownRect(), QRectF(0, 0, 508, 554));
        const qsizetype frames = m_panel->frames.size();
        const qsizetype outlines = m_panel->outlines.size();
        // Tries both routes by which the old animation could return: a late frame for its link,
        // then a tick of whatever still runs.
        m_clock->fire(1, 4.5);
        m_clock->tick(4.5);
        QCOMPARE(m_panel->frames.size(), frames);
        QCOMPARE(m_panel->outlines.size(), outlines);
        QCOMPARE(m_mover->appliedFrame(), taller);
    }

    void onePointRectangleCompletesAtOnce()
    {
        showExpanded();
        // The start is the full panel, so it is the target's size that makes this animated move
        // finish without a single tick.
        const QRectF point(600, 900, 1, 1);
        m_mover->move(point, true);
        QVERIFY(m_clock->running.isEmpty());
        QCOMPARE(m_panel->frames.last(), point);
        QCOMPARE(m_panel->outlines.last(), QRectF(0, 0, 1, 1));
        QVERIFY(m_chrome->shelfIdle());
        QVERIFY(!m_mover->shelf().isHeld());
    }

    void forgetStopsAndStartsAfresh()
    {
        showCollapsed();
        m_mover->move(panelFrame, true);
        m_mover->forget();
        QVERIFY(m_clock->running.isEmpty());
        QVERIFY(m_mover->appliedFrame().isNull());
        QVERIFY(!m_mover->shelf().isHeld());
        m_panel->visible = false;
        m_mover->move(panelFrame, true); // hidden: no start frame, so no animation
        QVERIFY(m_clock->running.isEmpty());
        QCOMPARE(m_panel->frames.last(), panelFrame);
    }

    // A window that draws as fast as it is asked (the software renderer
    // has no vertical sync) and draws more for other reasons still: the
    // window's clock steps its links once a refresh period at most, each
    // period counted from the last step's tick.
    void windowClockStepsAtMostOncePerRefresh()
    {
        // Qt needs the graphics API chosen before the first QQuickWindow is constructed.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickWindow window;
        window.resize(64, 64);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        WindowFrameClock clock(window);
        const double period = 1 / clock.refreshRate();
        QList<double> steps;
        const int link = clock.start([&](int, double seconds) { steps << seconds; });
        int drawn = 0;
        connect(&window, &QQuickWindow::afterAnimating, &window, [&] {
            ++drawn;
            // Asking for another frame from within each frame keeps the window drawing
            // continuously.
            window.update();
        });
        QTRY_VERIFY(steps.size() >= 12);
        clock.stop(link);
        const double elapsed = steps.last() - steps.first();
        // N steps span N - 1 periods, with 2 allowed as slack. At 60 Hz, 12 steps in 0.15 s pass
        // (11 against 9 + 2), while 12 in 0.1 s fail (11 against 6 + 2).
        QVERIFY2(steps.size() - 1 <= elapsed / period + 2,
                 qPrintable(QStringLiteral("%1 steps in %2 s").arg(steps.size()).arg(elapsed)));
        QVERIFY(drawn >= steps.size());
        // Stopped, the clock steps nothing more however the window draws.
        const qsizetype stepped = steps.size();
        // Waits for plenty of further drawing, so that an unchanged step count means something.
        QTRY_VERIFY(drawn >= 2 * stepped);
        QCOMPARE(steps.size(), stepped);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated .moc has to be included
// here for the meta-object code to be built.
TESSERMOOR_TEST_MAIN(ShelfTests)
#include "ShelfTests.moc"
