/*
 * Checks the geometry of a notch-shaped panel: which part of a screen counts as a notch or stands
 * in for one, where the collapsed, expanded and floating frames go, how the outline and its click
 * mask are shaped, and how tall the content is. In the table-driven tests a function ending in
 * _data lists inputs with hand-worked results, and its partner runs once per row. Screens are
 * built in memory by small helpers, and currentDesktop alone reads the real ones. Rectangles in
 * points have y upward, so a QRectF's y is its bottom edge; the ScreenSpace and window tests cover
 * the flip to Qt's downward y.
 */
#include "Foundation/Logging.h"
#include "Foundation/Preferences.h"
#include "UI/IslandFrames.h"
#include "UI/NotchLocator.h"
#include "UI/NotchMetrics.h"
#include "UI/ScreenSpace.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QScreen>

#include <cmath>

// Types used as test table columns go through Qt's meta-type system. The macro specialises a
// global Qt template, so these lines stay outside the namespace below.
Q_DECLARE_METATYPE(IslandStyle)
Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(std::optional<QPointF>)

namespace {

// A screen with these auxiliary area widths (negative: none reported).
ScreenGeometry notchedScreen(const QRectF& frame, double left, double right, double inset)
{
    // A width of 0 still sets an area; a negative one leaves the field as ScreenGeometry
    // initialises it. That lets a row tell "reported but empty" from "not reported".
    ScreenGeometry screen;
    // The x offset goes into the name, so screens placed side by side differ by name as well as by
    // frame when whole geometries are compared.
    screen.name = QStringLiteral("screen at %1").arg(frame.x());
    screen.frame = frame;
    // With y upward, taking 25 off the height lowers the top edge and leaves the bottom where it
    // is, which makes room for a bar 25 tall at the top.
    screen.visibleFrame = frame.adjusted(0, 0, 0, -25);
    // The top edge has to be computed as y + height: QRectF::top() returns y, which is the lower
    // edge in these coordinates.
    const double top = frame.y() + frame.height();
    if (left >= 0)
        screen.auxiliaryTopLeftArea = QRectF(frame.x(), top - 25, left, 25);
    // The right area is anchored to the right edge: for the frame (1440, 100, 1000, 700) and a
    // width of 400 it starts at 1440 + 1000 - 400 = 2040.
    if (right >= 0)
        screen.auxiliaryTopRightArea = QRectF(frame.x() + frame.width() - right, top - 25, right, 25);
    screen.safeAreaTopInset = inset;
    return screen;
}

// Sets no auxiliary areas and no inset, so a notch found on such a screen has to come from the
// style settings and the visible frame.
ScreenGeometry plainScreen(const QRectF& frame, const QRectF& visibleFrame)
{
    ScreenGeometry screen;
    screen.frame = frame;
    screen.visibleFrame = visibleFrame;
    return screen;
}

// Whether the tab outline of `r` (y upward) covers `p`, worked out from its
// circles and lines; nothing within `margin` of its edge, where the curve's
// approximation of a circle may differ.
std::optional<bool> insideTab(const QRectF& r, const QPointF& p, double margin = 0.05)
{
    // s is the radius of the concave shoulders at the top, b that of the convex corners at the
    // bottom. They come from the code under test, so this model checks the outline for given
    // radii; the radii themselves are checked in tabRadii.
    const auto [s, b] = NotchMetrics::tabRadii(r.size());
    const double minX = r.x(), maxX = r.x() + r.width(), minY = r.y(), maxY = r.y() + r.height();
    auto near = [&](double value, double edge) { return std::abs(value - edge) < margin; };
    auto distance = [&](double cx, double cy) { return std::hypot(p.x() - cx, p.y() - cy); };
    // This comes before the inside and outside tests, so a point just beyond an edge is left
    // undecided as well, not reported as outside.
    if (near(p.y(), maxY) || near(p.y(), minY) || near(p.x(), minX) || near(p.x(), maxX))
        return std::nullopt;
    if (p.y() > maxY || p.y() < minY || p.x() < minX || p.x() > maxX)
        return false;
    // In the top strip the tab is as wide as the rectangle, minus a quarter circle at each side.
    // The circles are centred on the side edges, s below the top, so a point inside either one
    // lies outside the tab.
    if (p.y() >= maxY - s) { // beside the shoulders
        for (double cx : {minX, maxX}) {
            const double d = distance(cx, maxY - s);
            if (near(d, s))
                return std::nullopt;
            if (d < s)
                return false;
        }
        return true;
    }
    // Below the shoulders the body is inset by s on both sides. With a 508 x 454 tab and s = 14,
    // it runs from 14 to 494.
    if (near(p.x(), minX + s) || near(p.x(), maxX - s))
        return std::nullopt;
    if (p.x() < minX + s || p.x() > maxX - s)
        return false;
    if (p.y() < minY + b) { // beside the lower corners
        // The corner circles sit b inside the inset body: with s = 14 and b = 32 the left centre
        // is 46 from the rectangle's edge.
        for (double cx : {minX + s + b, maxX - s - b}) {
            // Keeps a circle only for points on its outer side, within b of its centre. Left of
            // the left centre both factors are negative, so the product is positive and the
            // distance decides; towards the middle the product is negative, the circle is skipped,
            // and the point ends up inside.
            if (std::abs(p.x() - cx) > b || (p.x() - cx) * (cx - r.center().x()) < 0)
                continue;
            const double d = distance(cx, minY + b);
            if (near(d, b))
                return std::nullopt;
            return d < b;
        }
    }
    return true;
}

// Shoelace formula over the flattened path. The modulo joins the last point to the first, the
// absolute value makes the winding direction irrelevant, and an empty polygon never enters the
// loop and gives 0.
double enclosedArea(const QPainterPath& path)
{
    const QPolygonF polygon = path.toFillPolygon();
    double twice = 0;
    for (qsizetype i = 0; i < polygon.size(); ++i) {
        const QPointF& a = polygon[i];
        const QPointF& b = polygon[(i + 1) % polygon.size()];
        twice += a.x() * b.y() - b.x() * a.y();
    }
    return std::abs(twice) / 2;
}

} // namespace

// Qt Test runs each private slot as a test and pairs name() with name_data(). The class has no
// fields, so tests pass nothing to one another through it.
class NotchGeometryTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected notch is the gap between the two areas, as tall as the inset. For "centred", x
    // is 1440 + 400 = 1840, the width 1000 - 400 - 400 = 200 and y 800 - 38 = 762.
    void notch_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::addColumn<double>("inset");
        QTest::addColumn<QRectF>("expected"); // null: no notch
        // The screen is (1440, 100, 1000, 700): its top edge is at y = 800.
        QTest::newRow("centred") << 400.0 << 400.0 << 38.0 << QRectF(1840, 762, 200, 38);
        QTest::newRow("uneven areas") << 300.0 << 500.0 << 32.0 << QRectF(1740, 768, 200, 32);
        // The rows at 40 and 41 pin the limit as exclusive: a side area or a notch of exactly 40
        // is rejected, and 41 is accepted.
        QTest::newRow("left area 40") << 40.0 << 500.0 << 32.0 << QRectF();
        QTest::newRow("left area 41") << 41.0 << 500.0 << 30.0 << QRectF(1481, 770, 459, 30);
        QTest::newRow("right area 40") << 500.0 << 40.0 << 32.0 << QRectF();
        QTest::newRow("notch 40 wide") << 480.0 << 480.0 << 32.0 << QRectF();
        QTest::newRow("notch 41 wide") << 480.0 << 479.0 << 30.0 << QRectF(1920, 770, 41, 30);
        QTest::newRow("no left area") << -1.0 << 400.0 << 32.0 << QRectF();
        QTest::newRow("no right area") << 400.0 << -1.0 << 32.0 << QRectF();
        // An inset below 24 is raised to 24, so the top edge stays at 800 and y becomes 800 - 24 =
        // 776. The row at exactly 24 gives the same rectangle.
        QTest::newRow("inset 0") << 400.0 << 400.0 << 0.0 << QRectF(1840, 776, 200, 24);
        QTest::newRow("inset 23") << 400.0 << 400.0 << 23.0 << QRectF(1840, 776, 200, 24);
        QTest::newRow("inset 24") << 400.0 << 400.0 << 24.0 << QRectF(1840, 776, 200, 24);
    }

    void notch()
    {
        QFETCH(double, left);
        QFETCH(double, right);
        QFETCH(double, inset);
        QFETCH(QRectF, expected);
        const ScreenGeometry screen = notchedScreen(QRectF(1440, 100, 1000, 700), left, right, inset);
        const std::optional<Notch> found = NotchLocator::notch({screen});
        // Presence is compared first: a null expected rectangle means no notch, and QCOMPARE
        // returns from the test on failure, so the optional is read only when both sides agree.
        QCOMPARE(found.has_value(), !expected.isNull());
        if (found) {
            QCOMPARE(found->rect, expected);
            QCOMPARE(found->screen, screen);
        }
    }

    void notchOnTheFirstQualifyingScreen()
    {
        const ScreenGeometry plain = notchedScreen(QRectF(0, 0, 1000, 700), -1, -1, 0);
        // Its left area of 30 is under the limit, so the search has to pass over a screen that
        // does report areas, not just one that reports none.
        const ScreenGeometry narrow = notchedScreen(QRectF(1000, 0, 1000, 700), 30, 400, 32);
        const ScreenGeometry first = notchedScreen(QRectF(2000, 0, 1000, 700), 400, 400, 32);
        const ScreenGeometry second = notchedScreen(QRectF(3000, 0, 1000, 700), 300, 300, 38);
        QCOMPARE(NotchLocator::notch({plain, narrow, first, second})->screen, first);
        // With the order swapped the other screen wins, which shows that list position decides and
        // not the inset or the notch width.
        QCOMPARE(NotchLocator::notch({second, first})->screen, second);
        QVERIFY(!NotchLocator::notch({}));
    }

    // Without reported areas the notch is centred at the top of the primary screen, and its height
    // is the space between the top of the frame and the top of the visible frame, at least 24. A
    // width of 200 gives x = (1920 - 200) / 2 = 860, and the panel gives 1080 - 1048 = 32.
    void virtualNotch_data()
    {
        QTest::addColumn<IslandStyle>("style");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<double>("width");
        QTest::addColumn<QRectF>("visibleFrame");
        QTest::addColumn<QRectF>("expected"); // null: no notch
        // The primary screen is (0, 0, 1920, 1080); a top panel 32 tall leaves
        // (0, 0, 1920, 1048) visible.
        const QRectF topPanel(0, 0, 1920, 1048);
        const auto notch = IslandStyle::Notch;
        QTest::newRow("top panel") << notch << false << 200.0 << topPanel << QRectF(860, 1048, 200, 32);
        QTest::newRow("notch style with a tray") << notch << true << 200.0 << topPanel << QRectF(860, 1048, 200, 32);
        QTest::newRow("no panel") << notch << false << 200.0 << QRectF(0, 0, 1920, 1080) << QRectF(860, 1056, 200, 24);
        // The visible frame starts at 48 but still ends at 48 + 1032 = 1080, so nothing is taken
        // at the top and the height falls back to 24.
        QTest::newRow("bottom panel only")
            << notch << false << 200.0 << QRectF(0, 48, 1920, 1032) << QRectF(860, 1056, 200, 24);
        QTest::newRow("panel of 12") << notch << false << 200.0 << QRectF(0, 0, 1920, 1068)
                                     << QRectF(860, 1056, 200, 24);
        QTest::newRow("300 wide") << notch << false << 300.0 << topPanel << QRectF(810, 1048, 300, 32);
        // The limit of 40 holds for the configured width too: 40 gives no notch, while 41 gives
        // one at (1920 - 41) / 2 = 939.5, with the half point kept.
        QTest::newRow("40 wide") << notch << false << 40.0 << topPanel << QRectF();
        QTest::newRow("41 wide") << notch << false << 41.0 << topPanel << QRectF(939.5, 1048, 41, 32);
        // Too wide for sides of more than 40: the widest that leaves them.
        QTest::newRow("sides 40") << notch << false << 1840.0 << topPanel << QRectF(41, 1048, 1838, 32);
        // The boundary that must not be clamped: (1920 - 1838) / 2 leaves 41 on each side. The
        // rows with 1840 and 5000 end at this same rectangle.
        QTest::newRow("sides 41") << notch << false << 1838.0 << topPanel << QRectF(41, 1048, 1838, 32);
        QTest::newRow("wider than the screen") << notch << false << 5000.0 << topPanel << QRectF(41, 1048, 1838, 32);
        QTest::newRow("tray") << IslandStyle::Tray << false << 200.0 << topPanel << QRectF();
        // Auto follows the tray: with one available there is no notch, without one the result
        // equals the notch style. An explicit notch style ignores the tray, as an earlier row
        // shows.
        QTest::newRow("auto with a tray") << IslandStyle::Auto << true << 200.0 << topPanel << QRectF();
        QTest::newRow("auto without a tray")
            << IslandStyle::Auto << false << 200.0 << topPanel << QRectF(860, 1048, 200, 32);
    }

    void virtualNotch()
    {
        QFETCH(IslandStyle, style);
        QFETCH(bool, trayAvailable);
        QFETCH(double, width);
        QFETCH(QRectF, visibleFrame);
        QFETCH(QRectF, expected);
        const ScreenGeometry primary = plainScreen(QRectF(0, 0, 1920, 1080), visibleFrame);
        // A taller panel on a second screen changes nothing: only the primary has the notch.
        const ScreenGeometry secondary = plainScreen(QRectF(1920, 0, 1920, 1080), QRectF(1920, 0, 1920, 1000));
        // Created before locate() runs, so that a warning logged during the call is captured.
        LogCapture log(lcUI());
        const std::optional<Notch> found
            = NotchLocator::locate({primary, secondary}, IslandStyleSettings{style, width}, trayAvailable);
        QCOMPARE(found.has_value(), !expected.isNull());
        // Only a notch that came out narrower than asked expects a warning. Rows without a notch,
        // such as the width of 40, expect none.
        const bool clamped = found && found->rect.width() < width;
        QCOMPARE(log.warnings().filter(QStringLiteral("notchWidth")).size(), clamped ? 1 : 0);
        if (found) {
            QCOMPARE(found->rect, expected);
            QCOMPARE(found->screen.frame, primary.frame);
        }
    }

    void trayStyleIgnoresReportedAreas()
    {
        const ScreenGeometry screen = notchedScreen(QRectF(0, 0, 1000, 700), 400, 400, 32);
        // Establishes that this screen has a notch of its own, so the empty result on the next
        // line can only come from the tray style.
        QVERIFY(NotchLocator::notch({screen}));
        QVERIFY(!NotchLocator::locate({screen}, {IslandStyle::Tray, 200}, false));
    }

    // An invalid QVariant stands for a key that is not written at all. Absent or unusable values
    // fall back to Auto and 200 separately for each key; matching is case-sensitive, and a width
    // stored as text such as "180.5" is still read as a number.
    void styleSettings_data()
    {
        QTest::addColumn<QVariant>("style");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<IslandStyle>("expectedStyle");
        QTest::addColumn<double>("expectedWidth");
        QTest::newRow("absent") << QVariant() << QVariant() << IslandStyle::Auto << 200.0;
        QTest::newRow("notch") << QVariant("notch") << QVariant(260) << IslandStyle::Notch << 260.0;
        QTest::newRow("tray") << QVariant("tray") << QVariant("180.5") << IslandStyle::Tray << 180.5;
        QTest::newRow("auto") << QVariant("auto") << QVariant() << IslandStyle::Auto << 200.0;
        QTest::newRow("wrong case") << QVariant("Notch") << QVariant() << IslandStyle::Auto << 200.0;
        QTest::newRow("unknown") << QVariant("sideways") << QVariant("wide") << IslandStyle::Auto << 200.0;
        QTest::newRow("zero width") << QVariant() << QVariant(0) << IslandStyle::Auto << 200.0;
        QTest::newRow("negative width") << QVariant() << QVariant(-5) << IslandStyle::Auto << 200.0;
        // "inf" parses as a double, so being positive is not enough: the width has to be finite as
        // well.
        QTest::newRow("infinite width") << QVariant() << QVariant("inf") << IslandStyle::Auto << 200.0;
    }

    void styleSettings()
    {
        QFETCH(QVariant, style);
        QFETCH(QVariant, width);
        QFETCH(IslandStyle, expectedStyle);
        QFETCH(double, expectedWidth);
        // A new directory per row keeps one row's settings out of the next. It is declared before
        // the preferences, so it is destroyed after them and the file's directory outlives the
        // object using it.
        QTemporaryDir dir;
        Preferences preferences(dir.filePath(QStringLiteral("Tessermoor.conf")));
        if (style.isValid())
            preferences.setValue(QStringLiteral("islandStyle"), style);
        if (width.isValid())
            preferences.setValue(QStringLiteral("notchWidth"), width);
        const IslandStyleSettings settings = IslandStyleSettings::read(preferences);
        QCOMPARE(settings.style, expectedStyle);
        QCOMPARE(settings.notchWidth, expectedWidth);
    }

    // From 34 tall the values grow linearly with p = (height - 32) / 80, from 6 to 14 for the
    // shoulder and from 8 to 32 for the bottom. At 72, p is 0.5, giving 6 + 4 = 10 and 8 + 12 =
    // 20; from 112 on they stay at 14 and 32.
    void tabRadii_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("shoulder");
        QTest::addColumn<double>("bottom");
        QTest::newRow("collapsed, 32 tall") << QSizeF(238, 32) << 6.0 << 8.0;
        // The linear formula would give p = 0.0125 and a shoulder of 6.1 here; the expected 6 and
        // 8 show that a tab of 33 still has the fixed radii.
        QTest::newRow("33 tall: short tab") << QSizeF(238, 33) << 6.0 << 8.0;
        QTest::newRow("34 tall: p = 0.025") << QSizeF(238, 34) << 6.2 << 8.6;
        QTest::newRow("72 tall: half grown") << QSizeF(508, 72) << 10.0 << 20.0;
        QTest::newRow("112 tall: grown") << QSizeF(508, 112) << 14.0 << 32.0;
        QTest::newRow("454 tall") << QSizeF(508, 454) << 14.0 << 32.0;
        QTest::newRow("short and flat") << QSizeF(20, 8) << 4.0 << 4.0;
        // The shoulder is held to half the width and the bottom radius gets what is left of that
        // half: 10 / 2 = 5 for the shoulder, then 5 - 5 = 0. Together they never exceed the half
        // width in these rows, so the two sides cannot cross.
        QTest::newRow("short and narrow") << QSizeF(10, 20) << 5.0 << 0.0;
        QTest::newRow("tall and narrow") << QSizeF(12, 100) << 6.0 << 0.0;
        QTest::newRow("no width") << QSizeF(0, 32) << 0.0 << 0.0;
        QTest::newRow("no height") << QSizeF(200, 0) << 0.0 << 0.0;
        QTest::newRow("no width, tall") << QSizeF(0, 200) << 0.0 << 0.0;
    }

    void tabRadii()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, shoulder);
        QFETCH(double, bottom);
        const NotchMetrics::TabRadii radii = NotchMetrics::tabRadii(size);
        QCOMPARE(radii.shoulder, shoulder);
        QCOMPARE(radii.bottom, bottom);
    }

    void floatingRadius()
    {
        QCOMPARE(NotchMetrics::floatingRadius(QSizeF(480, 454)), 32.0);
        // The radius is 32 unless half of the shorter side is less: 40 / 2 = 20 here, and 30 / 2 =
        // 15 in the next line.
        QCOMPARE(NotchMetrics::floatingRadius(QSizeF(480, 40)), 20.0);
        QCOMPARE(NotchMetrics::floatingRadius(QSizeF(30, 454)), 15.0);
    }

    void outline_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("collapsed") << QRectF(854, 1048, 238, 32);
        QTest::newRow("33 tall") << QRectF(-20.5, 10, 238, 33);
        QTest::newRow("34 tall") << QRectF(0, 0, 238, 34);
        QTest::newRow("half grown") << QRectF(100, 200, 400, 72);
        QTest::newRow("expanded") << QRectF(706, 626, 508, 454);
        // Here the shoulder takes the whole half width of 6, so the body below it has no width and
        // the tab is just the tip between the two shoulder circles.
        QTest::newRow("narrow") << QRectF(0, 0, 12, 100);
    }

    // The tab covers exactly the points its circles and lines enclose, and
    // the mirrored outline is the same point set reflected about the
    // rectangle's horizontal centre line.
    void outline()
    {
        QFETCH(QRectF, rect);
        const QPainterPath path = NotchMetrics::earPath(rect, false, true);
        const QPainterPath mirrored = NotchMetrics::earPath(rect, true, true);
        QCOMPARE(path.boundingRect(), rect);
        QCOMPARE(mirrored.boundingRect(), rect);
        const double centre = rect.y() + rect.height() / 2;
        int checked = 0;
        // The grid starts outside the rectangle and ends beyond it, so points that must not be
        // covered are tested too. The uneven steps make samples fall at varying distances from the
        // edges.
        for (double y = rect.y() - 2.31; y < rect.y() + rect.height() + 2; y += 0.73) {
            for (double x = rect.x() - 2.17; x < rect.x() + rect.width() + 2; x += 0.89) {
                const QPointF point(x, y);
                const std::optional<bool> expected = insideTab(rect, point);
                if (!expected)
                    continue;
                ++checked;
                QVERIFY2(path.contains(point) == *expected, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
                // Reflecting about the centre line maps y to 2 * centre - y. For the rectangle
                // (854, 1048, 238, 32) the centre is 1064, so a point at 1050 is looked up at 1078
                // in the mirrored path.
                QVERIFY(mirrored.contains(QPointF(x, 2 * centre - y)) == *expected);
            }
        }
        // insideTab may decline to answer; without this count the test would pass even if it
        // skipped every point.
        QVERIFY(checked > 100);
    }

    void floatingOutlineIsARoundedRectangle()
    {
        const QRectF rect(720, 600, 480, 454);
        // A rounded rectangle is symmetric about its centre line, so the same checks hold for both
        // directions of y.
        for (bool yDown : {false, true}) {
            const QPainterPath path = NotchMetrics::earPath(rect, yDown, false);
            QCOMPARE(path.boundingRect(), rect);
            QVERIFY(path.contains(rect.center()));
            QVERIFY(path.contains(QPointF(720 + 32, 600 + 0.5))); // where a corner's arc meets an edge
            for (const QPointF& corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
                const QPointF towardCentre = rect.center() - corner;
                // A unit vector from the corner to the centre. Along the diagonal an arc of radius
                // 32 starts about 32 * (1.414 - 1) = 13 from the corner, so 5 along it is outside
                // and 40 is inside.
                const QPointF inward = towardCentre / std::hypot(towardCentre.x(), towardCentre.y());
                QVERIFY(!path.contains(corner + 5 * inward)); // cut off by the radius of 32
                QVERIFY(path.contains(corner + 40 * inward));
            }
        }
    }

    void degenerateRectanglesEncloseNothing_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<bool>("flushTop");
        QTest::newRow("no width, tab") << QRectF(10, 10, 0, 32) << true;
        QTest::newRow("no height, tab") << QRectF(10, 10, 200, 0) << true;
        QTest::newRow("no width, floating") << QRectF(10, 10, 0, 32) << false;
        QTest::newRow("no height, floating") << QRectF(10, 10, 200, 0) << false;
    }

    void degenerateRectanglesEncloseNothing()
    {
        QFETCH(QRectF, rect);
        QFETCH(bool, flushTop);
        for (bool yDown : {false, true})
            QCOMPARE(enclosedArea(NotchMetrics::earPath(rect, yDown, flushTop)), 0.0);
        // With no width or no height, half of the shorter side is 0, and so is the radius.
        QCOMPARE(NotchMetrics::floatingRadius(rect.size()), 0.0);
        // The area formula itself sees a real outline.
        QVERIFY(enclosedArea(NotchMetrics::earPath(QRectF(0, 0, 200, 32), false, flushTop)) > 5000);
    }

    // Collapsed, the island reaches 6 left and 32 right of the notch: 654 - 6 = 648 and 204 + 38 =
    // 242. Expanded, it is 508 wide, centred on the notch and hung from the top of the screen: 756
    // - 254 = 502 and 982 - 454 = 528.
    void islandFrame_data()
    {
        QTest::addColumn<QRectF>("screen");
        QTest::addColumn<QRectF>("notch");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QRectF>("expected");
        const QRectF screen(0, 0, 1512, 982);
        const QRectF centred(654, 944, 204, 38);
        QTest::newRow("collapsed") << screen << centred << false << QRectF(648, 944, 242, 38);
        // At a screen edge the collapsed island is cut, not moved: it would run from -3 to 239, so
        // it starts at 0 and is 239 wide. Its place relative to the notch stays the same.
        QTest::newRow("collapsed at the left edge")
            << screen << QRectF(3, 944, 204, 38) << false << QRectF(0, 944, 239, 38);
        QTest::newRow("collapsed at the right edge")
            << screen << QRectF(1290, 944, 204, 38) << false << QRectF(1284, 944, 228, 38);
        QTest::newRow("expanded") << screen << centred << true << QRectF(502, 528, 508, 454);
        // The expanded island keeps its width and is moved instead. The notch's centre at 202
        // would put it at -52, so it stops 6 from the edge; on the right it stops at 1512 - 508 -
        // 6 = 998.
        QTest::newRow("expanded near the left edge")
            << screen << QRectF(100, 944, 204, 38) << true << QRectF(6, 528, 508, 454);
        QTest::newRow("expanded near the right edge")
            << screen << QRectF(1250, 944, 204, 38) << true << QRectF(998, 528, 508, 454);
        // The height is limited so that 16 stays free below: 400 - 16 = 384, with the top still
        // flush at 400.
        QTest::newRow("expanded on a short screen")
            << QRectF(0, 0, 1512, 400) << QRectF(654, 362, 204, 38) << true << QRectF(502, 16, 508, 384);
        QTest::newRow("expanded on a screen left of the primary")
            << QRectF(-1920, -100, 1920, 1080) << QRectF(-1060, 956, 200, 24) << true << QRectF(-1214, 526, 508, 454);
    }

    void islandFrame()
    {
        QFETCH(QRectF, screen);
        QFETCH(QRectF, notch);
        QFETCH(bool, expanded);
        QFETCH(QRectF, expected);
        ScreenGeometry geometry;
        geometry.frame = screen;
        geometry.visibleFrame = screen;
        QCOMPARE(IslandFrames::islandFrame(Notch{geometry, notch}, expanded, 454), expected);
    }

    // The panel is centred on its anchor, 6 away from it and at least 8 from the screen's sides.
    // For the icon in the top panel, x is 912 - 240 = 672 and y is 1052 - 6 - 454 = 592.
    void statusFrame_data()
    {
        QTest::addColumn<std::optional<QRectF>>("icon");
        QTest::addColumn<std::optional<QPointF>>("pointer");
        QTest::addColumn<QRectF>("expected");
        // The primary screen (0, 0, 1920, 1080) has a top panel 32 tall; a
        // second screen (1920, 0, 1280, 1024) is to its right. The panel is 480 x 454.
        const std::optional<QRectF> noIcon;
        const std::optional<QPointF> noPointer;
        // With nothing to anchor to, the panel is centred on the primary screen, 8 below the top
        // of the visible frame: 1048 - 8 - 454 = 586.
        QTest::newRow("no anchor") << noIcon << noPointer << QRectF(720, 586, 480, 454);
        QTest::newRow("icon in a top panel")
            << std::optional(QRectF(900, 1052, 24, 24)) << noPointer << QRectF(672, 592, 480, 454);
        QTest::newRow("icon at the right end")
            << std::optional(QRectF(1700, 1052, 24, 24)) << noPointer << QRectF(1432, 592, 480, 454);
        QTest::newRow("icon at the left end")
            << std::optional(QRectF(0, 1052, 24, 24)) << noPointer << QRectF(8, 592, 480, 454);
        // An anchor in the lower half opens the panel upward: the icon's top edge is at 28, so the
        // panel starts at 28 + 6 = 34.
        QTest::newRow("icon in a bottom panel")
            << std::optional(QRectF(900, 4, 24, 24)) << noPointer << QRectF(672, 34, 480, 454);
        QTest::newRow("icon on the second screen")
            << std::optional(QRectF(3180, 1000, 20, 20)) << noPointer << QRectF(2712, 540, 480, 454);
        // No screen contains this icon, so nothing holds the position back: 5010 - 240 = 4770 and
        // 5000 - 6 - 454 = 4540.
        QTest::newRow("icon on no screen")
            << std::optional(QRectF(5000, 5000, 20, 20)) << noPointer << QRectF(4770, 4540, 480, 454);
        QTest::newRow("icon before the pointer")
            << std::optional(QRectF(900, 1052, 24, 24)) << std::optional(QPointF(10, 10)) << QRectF(672, 592, 480, 454);
        QTest::newRow("pointer in the top half")
            << noIcon << std::optional(QPointF(1000, 1070)) << QRectF(760, 610, 480, 454);
        QTest::newRow("pointer in the bottom half")
            << noIcon << std::optional(QPointF(1000, 10)) << QRectF(760, 16, 480, 454);
        // Both axes are held at 8: x would be 1675 and stops at 1920 - 480 - 8 = 1432, and y would
        // be 1 + 6 = 7 and rises to 8.
        QTest::newRow("pointer in the bottom-right corner")
            << noIcon << std::optional(QPointF(1915, 1)) << QRectF(1432, 8, 480, 454);
    }

    void statusFrame()
    {
        QFETCH(std::optional<QRectF>, icon);
        QFETCH(std::optional<QPointF>, pointer);
        QFETCH(QRectF, expected);
        const QList<ScreenGeometry> screens = {plainScreen(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1048)),
                                               plainScreen(QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1024))};
        QCOMPARE(IslandFrames::statusFrame(QSizeF(480, 454), {icon, pointer}, screens), expected);
    }

    // The heights are computed here, while the rows are built; the test function only compares.
    // Volume grows by 72 per app up to five, 310 + 2 * 72 = 454 for three, and a notice adds 32.
    // An empty list has a height of its own, and for volume it is taller than with one app: 334
    // against 310.
    void contentHeight_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("expected");
        using namespace ContentHeight;
        QTest::newRow("volume, 3 apps") << volume(3, false, false) << 454.0;
        QTest::newRow("volume, no apps") << volume(0, false, false) << 334.0;
        QTest::newRow("volume, 1 app") << volume(1, false, false) << 310.0;
        QTest::newRow("volume, 5 apps") << volume(5, false, false) << 598.0;
        QTest::newRow("volume, 6 apps") << volume(6, false, false) << 598.0;
        QTest::newRow("volume, 3 apps, warning") << volume(3, true, false) << 566.0;
        QTest::newRow("volume, 3 apps, notice") << volume(3, false, true) << 486.0;
        // The additions stack on the capped list: 598 for five rows, 112 for the warning and 32
        // for the notice make 742.
        QTest::newRow("volume, warning and notice, 12 apps") << volume(12, true, true) << 742.0;
        QTest::newRow("clipboard, empty") << clipboard(0, false) << 222.0;
        QTest::newRow("clipboard, 2") << clipboard(2, false) << 302.0;
        QTest::newRow("clipboard, 50") << clipboard(50, false) << 518.0;
        QTest::newRow("clipboard, empty, notice") << clipboard(0, true) << 254.0;
        QTest::newRow("files, none") << files(0, false) << 230.0;
        QTest::newRow("files, 1") << files(1, false) << 230.0;
        QTest::newRow("files, 3") << files(3, false) << 374.0;
        QTest::newRow("files, 9, notice") << files(9, true) << 550.0;
        QTest::newRow("media") << media(false) << 294.0;
        QTest::newRow("media, notice") << media(true) << 326.0;
        QTest::newRow("media, players to pick from") << media(false, true) << 334.0;
        QTest::newRow("share, nothing") << share(0, false) << 334.0;
        QTest::newRow("share, 4") << share(4, false) << 550.0;
        QTest::newRow("share, 4, an error under the list") << share(4, false, true) << 594.0;
        QTest::newRow("share, 7") << share(7, false) << 622.0;
        QTest::newRow("share, nothing, notice") << share(0, true) << 366.0;
        QTest::newRow("companion") << companion(false) << 506.0;
        QTest::newRow("companion, notice") << companion(true) << 538.0;
        QTest::newRow("alerts, none") << alerts(0, false) << 222.0;
        QTest::newRow("alerts, 1") << alerts(1, false) << 230.0;
        QTest::newRow("alerts, 40") << alerts(40, false) << 518.0;
        QTest::newRow("plugins, none") << plugins(0, false) << 230.0;
        QTest::newRow("plugins, 2, notice") << plugins(2, true) << 334.0;
        QTest::newRow("plugins, 1 file that does not load") << plugins(0, false, 1) << 260.0;
        QTest::newRow("plugins, 6 files that do not load") << plugins(0, false, 6) << 326.0;
    }

    void contentHeight()
    {
        QFETCH(double, height);
        QFETCH(double, expected);
        QCOMPARE(height, expected);
    }

    // Logical coordinates have y downward, points have it upward with the origin at the primary
    // screen's bottom-left corner. A rectangle's new y is the primary's bottom edge minus the
    // rectangle's bottom edge: 1080 - (0 + 32) = 1048 for the top panel.
    void screenSpace_data()
    {
        QTest::addColumn<QRectF>("primary");
        QTest::addColumn<QRectF>("logical");
        QTest::addColumn<QRectF>("points");
        const QRectF primary(0, 0, 1920, 1080);
        QTest::newRow("primary") << primary << primary << primary;
        QTest::newRow("top panel") << primary << QRectF(0, 0, 1920, 32) << QRectF(0, 1048, 1920, 32);
        QTest::newRow("panel window") << primary << QRectF(706, 0, 508, 454) << QRectF(706, 626, 508, 454);
        QTest::newRow("taller screen right, higher")
            << primary << QRectF(1920, -360, 2560, 1440) << QRectF(1920, 0, 2560, 1440);
        QTest::newRow("screen below") << primary << QRectF(0, 1080, 1920, 1080) << QRectF(0, -1080, 1920, 1080);
        QTest::newRow("screen left") << primary << QRectF(-1280, 0, 1280, 1024) << QRectF(-1280, 56, 1280, 1024);
        // The primary's own offset is removed on both axes: x becomes 100 - 100 = 0 and y becomes
        // 650 - 80 = 570.
        QTest::newRow("primary away from the origin")
            << QRectF(100, 50, 800, 600) << QRectF(100, 50, 800, 30) << QRectF(0, 570, 800, 30);
    }

    void screenSpace()
    {
        QFETCH(QRectF, primary);
        QFETCH(QRectF, logical);
        QFETCH(QRectF, points);
        const ScreenSpace space(primary);
        QCOMPARE(space.toPoints(logical), points);
        QCOMPARE(space.toLogical(points), logical);
        // A point flips without a height, so the logical top-left corner lands on the upper-left
        // corner in points, which is y + height and not the converted rectangle's y.
        QCOMPARE(space.toPoints(logical.topLeft()), QPointF(points.x(), points.y() + points.height()));
        QCOMPARE(space.toLogical(QPointF(points.x(), points.y() + points.height())), logical.topLeft());
        const ScreenGeometry screen = space.screen(QStringLiteral("DP-1"), primary, primary.adjusted(0, 32, 0, 0));
        QCOMPARE(screen.frame, space.toPoints(primary));
        QCOMPARE(screen.visibleFrame.height(), primary.height() - 32);
        QCOMPARE(screen.visibleFrame.y(), screen.frame.y()); // the panel is at the top
    }

    void currentDesktop()
    {
        const Desktop desktop = Desktop::current();
        QScreen* primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        QCOMPARE(desktop.screens.size(), QGuiApplication::screens().size());
        // The primary screen is expected first in the list and at the origin, whatever its
        // position in Qt's own layout.
        QCOMPARE(desktop.screens.first().name, primary->name());
        QCOMPARE(desktop.screens.first().frame, QRectF(QPointF(0, 0), primary->geometry().size()));
    }

    // In a window 454 tall the tab hangs from its top edge (logical y = 0):
    // near the top-left corner the shoulder is black, near the bottom-left
    // (inset by the shoulder) it is not.
    void windowOutlineAndMask()
    {
        const QRectF full(0, 0, 508, 454);
        // The flip inside a window uses the window's height: 454 - 0 - 32 = 422.
        QCOMPARE(ScreenSpace::flippedInWindow(QRectF(10, 0, 100, 32), 454), QRectF(10, 422, 100, 32));
        const QPainterPath outline = NotchMetrics::windowPath(full, 454, true);
        QVERIFY(outline.contains(QPointF(10, 2)));
        QVERIFY(!outline.contains(QPointF(10, 452)));
        const QPainterPath collapsed = NotchMetrics::windowPath(QRectF(0, 422, 238, 32), 454, true);
        // A collapsed island at the top of the taller window, y = 422 in points, comes out at
        // logical y = 0, because 422 + 32 reaches the window's full height.
        QCOMPARE(collapsed.boundingRect(), QRectF(0, 0, 238, 32));
        const QRegion mask = NotchMetrics::maskRegion(full, 454, true);
        // Only the thinnest slivers of the shoulders along the top edge fall out.
        QCOMPARE(mask.boundingRect().height(), 454);
        QVERIFY(mask.boundingRect().width() >= 500);
        QVERIFY(QRect(0, 0, 508, 454).contains(mask.boundingRect()));
        QVERIFY(mask.contains(QPoint(10, 2)));
        QVERIFY(mask.contains(QPoint(254, 450)));
        QVERIFY(!mask.contains(QPoint(2, 450)));
        // This pixel is at the top left but within the shoulder circle of radius 14 centred at (0,
        // 14), so it belongs to the gap beside the tab. The pixel (10, 2) checked above lies
        // outside that circle and is part of the tab.
        QVERIFY(!mask.contains(QPoint(3, 10)));
    }

    // The mask is the pixels the painted outline covers: none of the
    // outline is cut off (its antialiased edge and its round corners show
    // whole) and no pixel it leaves empty takes clicks.
    void maskIsThePixelsTheOutlineCovers_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<double>("windowHeight");
        QTest::addColumn<bool>("flushTop");
        QTest::newRow("expanded") << QRectF(0, 0, 508, 454) << 454.0 << true;
        QTest::newRow("collapsed") << QRectF(0, 0, 238, 24) << 24.0 << true;
        QTest::newRow("mid-animation") << QRectF(73.4, 120.6, 361.3, 210.7) << 334.0 << true;
        QTest::newRow("floating") << QRectF(0, 0, 480, 334) << 334.0 << false;
        QTest::newRow("floating, part way") << QRectF(20.5, 40.25, 300.5, 99.3) << 200.0 << false;
    }

    void maskIsThePixelsTheOutlineCovers()
    {
        QFETCH(QRectF, rect);
        QFETCH(double, windowHeight);
        QFETCH(bool, flushTop);
        const QPainterPath outline = NotchMetrics::windowPath(rect, windowHeight, flushTop);
        const QRegion mask = NotchMetrics::maskRegion(rect, windowHeight, flushTop);
        // The margin of 2 takes in pixels just outside the outline, so a mask that spills over its
        // edge is noticed.
        const QRect area = outline.boundingRect().toAlignedRect().adjusted(-2, -2, 2, 2);
        // The comparison includes the bound because QRect::bottom() is the last row inside the
        // rectangle, top + height - 1; right() works the same way.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QPoint pixel(x, y);
                const QRectF square(x, y, 1, 1);
                const bool touched = outline.intersects(square);
                // Inside the outline, or on its edge with at least 3 of 16
                // sample points of the pixel inside.
                bool covered = outline.contains(square);
                // The 16 samples form a 4 x 4 grid at offsets 0.125, 0.375, 0.625 and 0.875: i % 4
                // picks the column and the integer division i / 4 the row.
                if (touched && !covered) {
                    int inside = 0;
                    for (int i = 0; i < 16; ++i)
                        inside += outline.contains(QPointF(x + (i % 4 + 0.5) / 4, y + (i / 4 + 0.5) / 4));
                    covered = inside >= 3;
                }
                // The two checks leave a band between them: a pixel that the outline touches with
                // fewer than 3 samples inside may be in the mask or not, so rounding on thin
                // slivers does not fail the test.
                if (covered && !mask.contains(pixel))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 of the outline is cut off").arg(x).arg(y)));
                if (mask.contains(pixel) && !touched)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is outside the outline").arg(x).arg(y)));
            }
        }
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after the
// definition; without it the class's meta-object code would be undefined at link time.
TESSERMOOR_TEST_MAIN(NotchGeometryTests)
#include "NotchGeometryTests.moc"
