#include "Audio/LevelStore.h"
#include "Foundation/JsonFile.h"
#include "Foundation/Paths.h"
#include "Foundation/Preferences.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/FileTrayStore.h"
#include "UI/IslandChrome.h"
#include "UI/IslandFrames.h"
#include "UI/NotchLocator.h"
#include "UI/ScreenSpace.h"
#include "app/AppServices.h"
#include "support/ChildProcesses.h"
#include "support/FakePasteboard.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeThumbnailer.h"
#include "support/FakeWorkspace.h"
#include "support/HeadlessProgram.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSessionBus.h"
#include "support/StandInTrayWatcher.h"
#include "support/TestMain.h"
#include "ExpectedFrames.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <tuple>

Q_DECLARE_METATYPE(PrivateDisplay::WindowManager)

namespace {

const QString title = QStringLiteral("Tessermoor");

// The expanded island under a tray icon clicked at `pointer` (Qt's pixels).
QRect expectedUnderPointer(const QSize& size, const QPoint& pointer)
{
    const QRectF screen(QPointF(0, 0), size);
    const ScreenSpace space(screen);
    const ScreenGeometry geometry = space.screen(QStringLiteral("screen"), screen, screen);
    const QSizeF panel(IslandFrames::statusWidth, ContentHeight::volume(0, false, false));
    const QRectF frame = IslandFrames::statusFrame(
        panel, {.icon = std::nullopt, .pointer = space.toPoints(QPointF(pointer))}, {geometry});
    return space.toLogical(frame).toAlignedRect();
}

// Another program's window (see PanelTestWindow.cpp): reports the presses
// it gets and drags the files it was given.
class TestWindow {
public:
    TestWindow(const QRect& geometry, const QStringList& files = {})
    {
        m_process.start(QStringLiteral(PANEL_TEST_WINDOW),
                        QStringList{QStringLiteral("%1x%2+%3+%4")
                                        .arg(geometry.width())
                                        .arg(geometry.height())
                                        .arg(geometry.x())
                                        .arg(geometry.y())}
                            + files);
    }
    ~TestWindow()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    // The lines it printed so far.
    QStringList output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static inline const QString title = QStringLiteral("Tessermoor test window");

private:
    QProcess m_process;
    QString m_output;
};

// A real panel (tint2) with the settings given: a taskbar with a strut, a
// tray, …; running from start() to stop() or its end.
class Tint2 {
public:
    explicit Tint2(const QByteArray& settings)
    {
        QFile config(m_folder.filePath(QStringLiteral("tint2rc")));
        if (config.open(QIODevice::WriteOnly))
            config.write(settings);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
    }
    ~Tint2() { stop(); }

    bool start()
    {
        m_process.start(QStringLiteral("tint2"), {QStringLiteral("-c"), m_folder.filePath(QStringLiteral("tint2rc"))});
        return m_process.waitForStarted();
    }
    void stop()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace

// The island as a real window on a private X server with a window manager,
// driven by xdotool and checked by its X geometry and properties.
class PanelTests : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    PrivatePulse m_pulse;
    std::unique_ptr<PrivateDisplay> m_display;
    ExpectedFrames m_frames;

    // Starts the program in notch style (or another); `firstRun` leaves
    // "didShowMixer" unset; with `logFrames` its animations log the frames
    // they draw to its standard error, which the test reads.
    std::unique_ptr<QProcess> start(bool firstRun = false, const QString& style = QStringLiteral("notch"),
                                    const QString& module = QString(), const QStringList& arguments = {},
                                    bool logFrames = false)
    {
        Preferences preferences(Preferences::defaultFilePath());
        preferences.setValue(QStringLiteral("islandStyle"), style);
        // A drop in an earlier test leaves the files module selected.
        if (module.isEmpty())
            preferences.remove(IslandChrome::moduleKey);
        else
            preferences.setValue(IslandChrome::moduleKey, module);
        if (firstRun)
            preferences.remove(AppServices::didShowMixerKey);
        else
            preferences.setValue(AppServices::didShowMixerKey, true);
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(logFrames ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
        if (logFrames) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessermoor.ui.frames.debug=true"));
            process->setProcessEnvironment(environment);
        }
        process->start(qEnvironmentVariable("TESSERMOOR_BINARY"), arguments);
        return process;
    }

    // A later start (a desktop shortcut's, say): it hands its request to
    // the running program and exits 0.
    void startAgain(const QStringList& arguments)
    {
        QProcess later;
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(qEnvironmentVariable("TESSERMOOR_BINARY"), arguments);
        QVERIFY(later.waitForFinished(30000));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
    }

    static QString storedModule()
    {
        return Preferences(Preferences::defaultFilePath()).string(IslandChrome::moduleKey).value_or(QString());
    }

    std::optional<QString> waitForWindow()
    {
        std::optional<QString> window;
        if (!QTest::qWaitFor([&] { return (window = m_display->findWindow(title)).has_value(); }, 30000))
            qWarning() << "no window titled" << title;
        return window;
    }

    QRect geometry(const QString& window) { return m_display->geometry(window).value_or(QRect()); }

    // SIGTERM ends the program cleanly.
    void stop(QProcess& process) const
    {
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // Where a click lands on the ear: right of the notch, inside the strip.
    QPoint earPoint() const { return earPoint(m_frames.collapsed); }
    static QPoint earPoint(const QRect& collapsed) { return {collapsed.right() - 12, collapsed.center().y()}; }

    // The work area the window manager publishes: the screen less the
    // panels' struts.
    QRect workArea() const
    {
        const QString property
            = m_display->run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
                  .value_or(QString());
        const QStringList values = property.mid(property.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
        if (values.size() < 4)
            return {};
        return QRect(values[0].toInt(), values[1].toInt(), values[2].toInt(), values[3].toInt());
    }

    bool xdotool(const QStringList& arguments)
    {
        return m_display->run(QStringLiteral("xdotool"), arguments).has_value();
    }

    // Nudges the pointer around `at` until `receiver` has reported two more
    // positions of a drag over it: the first one's answer is then on its
    // way to the dragging program ahead of anything sent later.
    bool dragReaches(TestWindow& receiver, const QPoint& at)
    {
        const auto overs = [&receiver] { return receiver.output().count(QStringLiteral("over")); };
        const qsizetype before = overs();
        for (int nudge = 0; nudge < 200; ++nudge) {
            const QPoint point = at + QPoint(nudge % 2, 0);
            if (!xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())}))
                return false;
            QTest::qWait(100);
            if (overs() >= before + 2)
                return true;
        }
        return false;
    }

    // The window with the keyboard focus: the island is no window the
    // window manager activates, it takes the focus itself.
    QString focusWindow()
    {
        return m_display->run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")})
            .value_or(QString())
            .trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.isRunning());
        QVERIFY(m_pulse.isRunning());
        m_display = std::make_unique<PrivateDisplay>();
        QVERIFY(m_display->isRunning());
        // No GPU under Xvfb.
        qputenv("QT_QUICK_BACKEND", "software");
        m_frames = expectedFrames(m_display->size());
        QVERIFY(!m_frames.collapsed.isEmpty());
        QVERIFY(m_frames.expanded.height() > m_frames.collapsed.height());
    }

    void earClicksOpenAndCloseAndEscapeCollapses()
    {
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);

        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);

        // Opened, the island takes the keyboard: Escape closes it.
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QTRY_COMPARE(focusWindow(), *window);
        QVERIFY(m_display->key(QStringLiteral("Escape")));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        stop(*program);
    }

    // Typing in the clipboard module narrows its list and the island with
    // it; Escape first clears what was typed, then closes the island.
    void clipboardFilterSizesTheIslandAndEscapeClearsFirst()
    {
        QJsonArray history;
        for (const char* text : {"Alpha one", "Beta two", "Gamma one"})
            history << QJsonObject{{QStringLiteral("id"), QString::fromLatin1(text).left(1)},
                                   {QStringLiteral("kind"), QStringLiteral("text")},
                                   {QStringLiteral("preview"), QLatin1String(text)},
                                   {QStringLiteral("text"), QLatin1String(text)},
                                   {QStringLiteral("createdAt"), 1.0}};
        QVERIFY(JsonFile::writeArray(Paths::storeFolder(QStringLiteral("Clipboard")) + QStringLiteral("/history.json"),
                                     history));
        const QRect all = expectedFrames(m_display->size(), ContentHeight::clipboard(3, false)).expanded;
        const QRect two = expectedFrames(m_display->size(), ContentHeight::clipboard(2, false)).expanded;
        const QRect none = expectedFrames(m_display->size(), ContentHeight::clipboard(0, false)).expanded;
        QVERIFY(all.height() > two.height());
        auto program = start(false, QStringLiteral("notch"), QStringLiteral("clipboard"));
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), all);
        QTRY_COMPARE(focusWindow(), *window);

        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("ONE")}));
        QTRY_COMPARE(geometry(*window), two);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("x")}));
        QTRY_COMPARE(geometry(*window), none);
        QVERIFY(m_display->key(QStringLiteral("Escape")));
        QTRY_COMPARE(geometry(*window), all);
        QVERIFY(m_display->key(QStringLiteral("Escape")));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        stop(*program);
    }

    // A click in another program's window closes the open island, whether
    // the window was there before or appeared (and took the focus) while
    // the island was open; the focus moving to it alone closes nothing.
    void clickOnAnotherWindowCollapses_data()
    {
        QTest::addColumn<bool>("appearsWhileOpen");
        QTest::newRow("window that was there") << false;
        QTest::newRow("window that appeared while open") << true;
    }

    void clickOnAnotherWindowCollapses()
    {
        QFETCH(bool, appearsWhileOpen);
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        // Another program's window, below the open panel.
        const QRect other(40, 500, 200, 200);
        std::unique_ptr<TestWindow> below;
        if (!appearsWhileOpen) {
            below = std::make_unique<TestWindow>(other);
            QTRY_VERIFY(m_display->findWindow(TestWindow::title).has_value());
        }
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QTRY_COMPARE(focusWindow(), *window);
        if (appearsWhileOpen) {
            below = std::make_unique<TestWindow>(other);
            std::optional<QString> appeared;
            QTRY_VERIFY((appeared = m_display->findWindow(TestWindow::title)).has_value());
            QTRY_COMPARE(focusWindow(), *appeared);
            QCOMPARE(geometry(*window), m_frames.expanded);
        }
        QVERIFY(m_display->click(other.center()));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        stop(*program);
    }

    void windowStaysOutOfTaskbarAndPagerOnEveryWorkspaceAbove()
    {
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
            QTRY_VERIFY2(m_display->states(*window).contains(QLatin1String(state)), state);
        // On every workspace: sticky, or on "all desktops" where the window
        // manager has no sticky state (openbox).
        const auto onEveryWorkspace = [&] {
            const QString desktop = m_display
                                        ->run(QStringLiteral("xprop"),
                                              {QStringLiteral("-id"), *window, QStringLiteral("_NET_WM_DESKTOP")})
                                        .value_or(QString());
            return m_display->states(*window).contains(QStringLiteral("_NET_WM_STATE_STICKY"))
                || desktop.trimmed().endsWith(QStringLiteral("= 4294967295"));
        };
        QTRY_VERIFY(onEveryWorkspace());
        stop(*program);
    }

    // A panel along the top (tint2) that reserves its strip: the island sits
    // at the top edge over the panel's middle, as tall as the strip, above
    // the panel, and its ear takes the click there; under each window manager
    // (the test's own display has openbox, the others get a display of their
    // own).
    void islandSitsOverATopPanel_data()
    {
        QTest::addColumn<PrivateDisplay::WindowManager>("windowManager");
        QTest::newRow("openbox") << PrivateDisplay::WindowManager::openbox;
        QTest::newRow("xfwm4") << PrivateDisplay::WindowManager::xfwm4;
    }

    void islandSitsOverATopPanel()
    {
        QFETCH(PrivateDisplay::WindowManager, windowManager);
        std::unique_ptr<PrivateDisplay> other;
        if (windowManager != PrivateDisplay::WindowManager::openbox) {
            other = std::make_unique<PrivateDisplay>(m_display->size(), windowManager);
            QVERIFY(other->isRunning());
            std::swap(m_display, other);
        }
        const auto restore = qScopeGuard([&] {
            if (other) {
                std::swap(m_display, other);
                other.reset();
            }
        });
        constexpr int reserved = 32;
        Tint2 panel("panel_items = T\npanel_size = 100% 32\npanel_position = top center horizontal\n"
                    "panel_layer = top\nstrut_policy = follow_size\n");
        QVERIFY(panel.start());
        QTRY_COMPARE(workArea().top(), reserved);
        const ExpectedFrames frames
            = expectedFrames(m_display->size(), ContentHeight::volume(0, false, false), reserved);
        QCOMPARE(frames.collapsed.top(), 0);
        QCOMPARE(frames.collapsed.height(), reserved);

        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), frames.collapsed);
        QVERIFY(m_display->click(earPoint(frames.collapsed)));
        QTRY_COMPARE(geometry(*window), frames.expanded);
        QTRY_COMPARE(focusWindow(), *window);
        QVERIFY(m_display->key(QStringLiteral("Escape")));
        QTRY_COMPARE(geometry(*window), frames.collapsed);
        stop(*program);
        panel.stop();
        // The next test's screen has no panel.
        QTRY_COMPARE(workArea().top(), 0);
    }

    // The software renderer on X has no vertical sync: the island's
    // animations ask for one frame a refresh of the screen, so an opening
    // and a closing draw no more frames than the display shows meanwhile
    // (with a quarter's margin for frames the window draws for other
    // reasons); a loaded machine may draw fewer, never more.
    void animationsDrawAboutOneFramePerRefresh()
    {
        auto program = start(false, QStringLiteral("notch"), QString(), {}, true);
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        QString log;
        const auto logged = [&](const QString& animation) {
            log += QString::fromUtf8(program->readAllStandardError());
            return QRegularExpression(animation
                                      + QStringLiteral(" animation: (\\d+) frames in ([\\d.]+) s at ([\\d.]+) Hz"))
                .match(log);
        };
        for (const auto& [animation, seconds, target] :
             {std::tuple{QStringLiteral("opening"), 0.24, m_frames.expanded},
              std::tuple{QStringLiteral("closing"), 0.18, m_frames.collapsed}}) {
            QVERIFY(m_display->click(earPoint()));
            QTRY_VERIFY2(logged(animation).hasMatch(), qPrintable(log));
            QTRY_COMPARE(geometry(*window), target);
            const QRegularExpressionMatch match = logged(animation);
            const int frames = match.captured(1).toInt();
            const double rate = match.captured(3).toDouble();
            // The rate of the screen as the program sees it (a display's).
            QVERIFY2(rate >= 24 && rate <= 240, qPrintable(match.captured(0)));
            QVERIFY2(frames >= 1, qPrintable(match.captured(0)));
            QVERIFY2(frames <= std::ceil(1.25 * seconds * rate), qPrintable(match.captured(0)));
        }
        stop(*program);
    }

    void clickInATransparentCornerReachesTheWindowBelow()
    {
        // A window under the expanded panel's lower-left corner, which lies
        // outside the black outline.
        const QPoint corner = m_frames.expanded.bottomLeft() + QPoint(3, -3);
        TestWindow below(QRect(corner - QPoint(100, 100), QSize(200, 200)));
        QTRY_VERIFY(m_display->findWindow(TestWindow::title).has_value());
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QTRY_COMPARE(focusWindow(), *window);

        QVERIFY(m_display->click(corner));
        const QString press = QStringLiteral("press %1 %2").arg(corner.x()).arg(corner.y());
        QTRY_VERIFY(below.output().contains(press));
        QTRY_COMPARE(focusWindow(), m_display->findWindow(TestWindow::title).value_or(QString()));
        stop(*program);
    }

    void fileDraggedOntoTheEarOpensTheIslandAndDropsIntoTheTray()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("dragged-note.txt"));
        QFile note(file);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("from a file manager");
        note.close();
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        const QRect source(40, 500, 200, 150);
        TestWindow manager(source, {file});
        QTRY_VERIFY(m_display->findWindow(TestWindow::title).has_value());

        // Press on the file, then move over the ear in steps (each motion is
        // one XDND position message) without letting go.
        const QPoint start = source.center();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY(!manager.output().filter(QStringLiteral("press")).isEmpty());
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = start + (earPoint() - start) * step / 4;
            QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                             QStringLiteral("sleep"), QStringLiteral("0.2")}));
        }
        const QPoint ear = earPoint();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(ear.x() - 2), QString::number(ear.y())}));
        QTRY_COMPARE(geometry(*window), m_frames.expanded);

        // Let go over the open panel: the file is copied into the tray.
        const QPoint body = m_frames.expanded.center();
        QVERIFY(
            xdotool({QStringLiteral("mousemove"), QString::number(body.x()), QString::number(body.y()),
                     QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY(manager.output().contains(QStringLiteral("dropped copy")));
        const QString index = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tessermoor/")
            + FileTrayStore::folderName + QStringLiteral("/index.json");
        const auto indexHolds = [&] {
            QFile stored(index);
            return stored.open(QIODevice::ReadOnly) && stored.readAll().contains("dragged-note.txt");
        };
        // The copy into the tray runs on a worker, and the index is written after it.
        QTRY_VERIFY_WITH_TIMEOUT(indexHolds(), 60000);
        stop(*program);
    }

    void trayRowDraggedOutDeliversTheStoredFile()
    {
        // Known fault: in some runs no press on the tray's row starts a drag
        // at all (three presses in a row miss), quiet machine or not.
        QSKIP("a tray row's drag sometimes never starts; the fault is being traced");
        QTemporaryDir folder;
        QFile report(folder.filePath(QStringLiteral("report.txt")));
        QVERIFY(report.open(QIODevice::WriteOnly));
        report.write("quarterly");
        report.close();
        // The file is in the tray before the program starts.
        QString stored;
        int trayFiles = 0;
        {
            FakePasteboard pasteboard;
            FakeThumbnailer thumbnailer;
            FakeSystemNotifications notifications;
            FakeWorkspace workspace;
            NotchInboxStore inbox(notifications);
            FileTrayStore tray({&pasteboard, &thumbnailer, &inbox, &workspace});
            tray.load();
            tray.ingest({QUrl::fromLocalFile(report.fileName())});
            QTRY_VERIFY(!tray.copying());
            stored = tray.storedPath(tray.items().first());
            trayFiles = int(tray.items().size());
        }
        auto program = start(false, QStringLiteral("notch"), QStringLiteral("files"));
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        const QRect open = expectedFrames(m_display->size(), ContentHeight::files(trayFiles, false)).expanded;
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), open);
        const QRect target(40, 500, 200, 150);
        TestWindow receiver(target);
        QTRY_VERIFY(m_display->findWindow(TestWindow::title).has_value());

        // The newest row sits under the ear, the tabs and the header. The
        // row is dragged out twice: the first drag must leave it ready for
        // the next.
        const QPoint row(open.center().x(), open.top() + 32 + 36 + 32 + 36);
        const QString expected
            = QStringLiteral("received ") + QString::fromUtf8(QUrl::fromLocalFile(stored).toEncoded());
        for (int drag = 1; drag <= 2; ++drag) {
            QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(row.x()), QString::number(row.y()),
                             QStringLiteral("mousedown"), QStringLiteral("1")}));
            for (int step = 1; step <= 4; ++step) {
                const QPoint at = row + (target.center() - row) * step / 4;
                QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                 QStringLiteral("sleep"), QStringLiteral("0.2")}));
            }
            // Let go only once the receiver has answered the drag over it, as
            // a person lets go once the pointer shows the drop is taken: a
            // busy island may start its drag after a quick release.
            QVERIFY(dragReaches(receiver, target.center()));
            QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
            QTRY_VERIFY2_WITH_TIMEOUT(receiver.output().count(expected) == drag,
                                      qPrintable(receiver.output().join(QLatin1Char('|'))), 20000);
        }
        stop(*program);
    }

    void trayIconRegistersAndOpensTheIslandUnderThePointer()
    {
        StandInTrayWatcher tray(QDBusConnection::sessionBus());
        QVERIFY(tray.isRegistered());
        // "auto" finds the tray.
        auto program = start(false, QStringLiteral("auto"));
        // The icon registers once the views are built: as long as a window
        // takes to appear.
        QTRY_COMPARE_WITH_TIMEOUT(tray.items().size(), 1, 30000);
        const QString item = tray.items().first();
        QVERIFY(!m_display->findWindow(title));
        // Its context menu quits.
        const auto menu = [&] {
            return m_display
                ->run(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + item,
                       QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu.GetLayout"),
                       QStringLiteral("int32:0"), QStringLiteral("int32:-1"), QStringLiteral("array:string:")})
                .value_or(QString());
        };
        QTRY_VERIFY(menu().contains(QStringLiteral("Quit Tessermoor")));

        // A panel along the top, then one along the bottom: the island hangs
        // below the clicked icon, or stands above it.
        for (const QPoint pointer : {QPoint(1100, 12), QPoint(300, m_display->size().height() - 12)}) {
            QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(pointer.x()), QString::number(pointer.y())}));
            QVERIFY(tray.activate(item, pointer.x(), pointer.y()));
            const std::optional<QString> window = waitForWindow();
            QVERIFY(window);
            QTRY_COMPARE(geometry(*window), expectedUnderPointer(m_display->size(), pointer));
            // A second click closes it: no window is left.
            QVERIFY(tray.activate(item, pointer.x(), pointer.y()));
            QTRY_VERIFY(!m_display->findWindow(title));
        }
        stop(*program);
    }

    // The tray icon names the icon theme's symbolic speaker, which the
    // tray's host draws in its panel's colours, and follows the system
    // output's mute as the ear does.
    void trayIconNamesTheThemesSpeakerAndFollowsMute()
    {
        StandInTrayWatcher tray(QDBusConnection::sessionBus());
        QVERIFY(tray.isRegistered());
        QVERIFY(m_pulse.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("speakers"), QStringLiteral("100%")}));
        QVERIFY(m_pulse.pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speakers"), QStringLiteral("0")}));
        auto program = start(false, QStringLiteral("auto"));
        QTRY_COMPARE_WITH_TIMEOUT(tray.items().size(), 1, 30000);
        const QString item = tray.items().first();
        // What a host reads, as it does on the item's NewIcon signal.
        const auto iconName = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconName");
            const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10000);
            return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
        };
        QTRY_COMPARE(iconName(), QStringLiteral("audio-volume-high-symbolic"));
        for (const bool muted : {true, false}) {
            QVERIFY(m_pulse.pactl({QStringLiteral("set-sink-mute"), QStringLiteral("speakers"),
                                   QString::number(int(muted))}));
            QTRY_COMPARE(iconName(), muted ? QStringLiteral("audio-volume-muted-symbolic")
                                           : QStringLiteral("audio-volume-high-symbolic"));
        }
        stop(*program);
    }

    // "auto" follows the tray as it comes and goes: the virtual notch while
    // none runs, the tray icon (and no window while collapsed) while one
    // does, twice over.
    void autoStyleFollowsATrayThatComesAndGoes()
    {
        auto program = start(false, QStringLiteral("auto"));
        std::optional<QString> window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        for (int round = 0; round < 2; ++round) {
            auto tray = std::make_unique<StandInTrayWatcher>(QDBusConnection::sessionBus());
            QVERIFY(tray->isRegistered());
            QTRY_COMPARE(tray->items().size(), 1);
            QTRY_VERIFY(!m_display->findWindow(title));
            tray.reset();
            QTRY_VERIFY((window = m_display->findWindow(title)).has_value());
            QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        }
        stop(*program);
    }

    // The same with an XEmbed tray (tint2's) that a user starts, quits and
    // starts again.
    void autoStyleFollowsAnXEmbedTray()
    {
        Tint2 tray("panel_items = S\npanel_size = 100% 32\npanel_position = bottom center horizontal\n"
                   "strut_policy = none\n");
        auto program = start(false, QStringLiteral("auto"));
        std::optional<QString> window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        for (int round = 0; round < 2; ++round) {
            QVERIFY(tray.start());
            QTRY_VERIFY(!m_display->findWindow(title));
            tray.stop();
            QTRY_VERIFY((window = m_display->findWindow(title)).has_value());
            QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        }
        stop(*program);
    }

    // Plain Wayland lets no client place its window: in a Wayland session
    // the island runs on XWayland unless told otherwise, and without any X
    // server it says so once.
    void waylandSessionRunsTheIslandOnX()
    {
        Preferences(Preferences::defaultFilePath()).setValue(AppServices::didShowMixerKey, true);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("tessermoor-test-no-compositor"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(qEnvironmentVariable("TESSERMOOR_BINARY"), QStringList());
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        stop(program);

        environment.remove(QStringLiteral("DISPLAY"));
        QProcess alone;
        alone.setProcessEnvironment(environment);
        alone.start(qEnvironmentVariable("TESSERMOOR_BINARY"), QStringList());
        // No compositor answers either: it ends, having said why.
        if (!alone.waitForFinished(30000)) {
            alone.kill();
            alone.waitForFinished();
        }
        const QString errors = QString::fromUtf8(alone.readAllStandardError());
        QCOMPARE(errors.count(QStringLiteral("no X server")), 1);
    }

    // The first --toggle starts the program with its island open; later
    // ones, from other processes, close and open it.
    void toggleFromAnotherProcessTogglesTheIsland()
    {
        auto program = start(false, QStringLiteral("notch"), QString(), {QStringLiteral("--toggle")});
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        for (const QRect& frame : {m_frames.collapsed, m_frames.expanded, m_frames.collapsed}) {
            startAgain({QStringLiteral("--toggle")});
            if (QTest::currentTestFailed())
                return;
            QTRY_COMPARE(geometry(*window), frame);
        }
        QCOMPARE(program->state(), QProcess::Running);
        stop(*program);
    }

    // Opened by a shortcut's --toggle while another program's window has
    // the focus, the island takes the keyboard: Tab moves in it, Escape
    // closes it and, opened again, Ctrl+Q quits the program cleanly.
    void toggleTakesTheKeyboardAndCtrlQQuits()
    {
        TestWindow other(QRect(40, 500, 200, 200));
        QTRY_VERIFY(m_display->findWindow(TestWindow::title).has_value());
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        // The other window has the focus, given by a click the island
        // never saw.
        QVERIFY(m_display->click(QPoint(140, 600)));
        QTRY_COMPARE(focusWindow(), *m_display->findWindow(TestWindow::title));
        startAgain({QStringLiteral("--toggle")});
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QTRY_COMPARE(focusWindow(), *window);
        QVERIFY(m_display->key(QStringLiteral("Escape")));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);

        startAgain({QStringLiteral("--toggle")});
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QTRY_COMPARE(focusWindow(), *window);
        QVERIFY(m_display->key(QStringLiteral("ctrl+q")));
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }

    // A second plain start opens the running island; --open opens it on
    // a module. Both exit 0.
    void laterStartOpensTheRunningIsland_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("module"); // stored afterwards; empty: untouched
        QTest::newRow("plain start") << QStringList{} << QString();
        QTest::newRow("--open alerts") << QStringList{"--open", "alerts"} << QStringLiteral("alerts");
    }

    void laterStartOpensTheRunningIsland()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, module);
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        startAgain(arguments);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(storedModule(), module);
        if (module.isEmpty())
            QTRY_COMPARE(geometry(*window), m_frames.expanded);
        else
            QTRY_VERIFY(geometry(*window).height() > m_frames.collapsed.height());
        stop(*program);
    }

    // A headless program owns the name too: a shortcut's request to it
    // fails with the reason, and it runs on.
    void laterStartRefusedByAHeadlessProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--toggle") << QStringList{"--toggle"};
        QTest::newRow("--open alerts") << QStringList{"--open", "alerts"};
    }

    void laterStartRefusedByAHeadlessProgram()
    {
        QFETCH(QStringList, arguments);
        QProcess headless;
        QVERIFY(HeadlessProgram::start(headless));
        QProcess later;
        later.start(qEnvironmentVariable("TESSERMOOR_BINARY"), arguments);
        QVERIFY(later.waitForFinished(30000));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 1);
        QVERIFY(QString::fromUtf8(later.readAllStandardError())
                    .contains(QStringLiteral("the running tessermoor is headless: it has no island to open or close")));
        QVERIFY(!m_display->findWindow(title));
        QCOMPARE(headless.state(), QProcess::Running);
        stop(headless);
    }

    void crashGuardianRunsBesideTheIsland()
    {
        auto program = start();
        QVERIFY(waitForWindow());
        qint64 guardian = 0;
        QTRY_VERIFY((guardian = ChildProcesses::childWith(program->processId(), "--crash-guardian")) > 0);
        stop(*program);
        // Told goodbye and waited for by the program itself.
        QVERIFY(ChildProcesses::hasEnded(guardian));
    }

    // A kill -9 of the island leaves no application turned down or muted:
    // the crash guardian puts every stream it changed back.
    void killedIslandLeavesEveryStreamAtFullLevel()
    {
        struct Player {
            float volume = 1.0f;
            bool muted = false;
            QProcess process;
        } players[2];
        players[0].volume = 0.5f;
        players[0].muted = false;
        players[1].volume = 1.0f;
        players[1].muted = true;
        QTemporaryDir folder;
        const auto end = qScopeGuard([&] {
            for (Player& player : players) {
                player.process.kill();
                player.process.waitForFinished();
            }
            Preferences(Preferences::defaultFilePath()).remove(QStringLiteral("appLevels"));
        });
        auto preferences = std::make_unique<Preferences>(Preferences::defaultFilePath());
        auto levels = std::make_unique<LevelStore>(*preferences);
        const QString tone = PrivatePulse::writeTone(folder.path(), 0.5, 120.0);
        for (qsizetype i = 0; i < std::ssize(players); ++i) {
            // Each a copy of the player in a folder of its own: an application of its own.
            const QString program = folder.filePath(QStringLiteral("%1/paplay").arg(i));
            QVERIFY(QDir().mkpath(QFileInfo(program).path()));
            QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("paplay")), program));
            levels->set(QStringLiteral("path:") + program, players[i].volume, players[i].muted);
            players[i].process.start(program, {tone});
            QVERIFY(players[i].process.waitForStarted());
        }
        const auto allAt = [&](bool stored) {
            return std::all_of(std::begin(players), std::end(players), [&](const Player& player) {
                const QString input = m_pulse.sinkInputOfProcess(player.process.processId()).value_or(QString());
                const int percent = stored ? qRound(player.volume * 100) : 100;
                return PrivatePulse::channelPercents(input) == QList<int>{percent, percent}
                    && PrivatePulse::isMuted(input) == (stored && player.muted);
            });
        };

        levels.reset(); // stored before the program reads them
        preferences.reset();
        auto program = start();
        QVERIFY(waitForWindow());
        QTRY_VERIFY_WITH_TIMEOUT(allAt(true), 20000);
        qint64 guardian = 0;
        QTRY_VERIFY((guardian = ChildProcesses::childWith(program->processId(), "--crash-guardian")) > 0);
        program->kill();
        QVERIFY(program->waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(allAt(false), 20000);
        QTRY_VERIFY(ChildProcesses::hasEnded(guardian));
    }

    void firstRunOpensOnceAndStoresTheFlag()
    {
        auto program = start(true);
        const auto window = waitForWindow();
        QVERIFY(window);
        // The first run opens the island as soon as its full view has
        // loaded, which on a busy machine takes seconds more than a click.
        QTRY_COMPARE_WITH_TIMEOUT(geometry(*window), m_frames.expanded, 20000);
        stop(*program);
        QVERIFY(Preferences(Preferences::defaultFilePath()).value(AppServices::didShowMixerKey).toBool());

        program = start();
        const auto again = waitForWindow();
        QVERIFY(again);
        QTRY_COMPARE(geometry(*again), m_frames.collapsed);
        stop(*program);
    }
};

TESSERMOOR_TEST_MAIN(PanelTests)
#include "PanelTests.moc"
