#include "Foundation/Preferences.h"
#include "UI/IslandFrames.h"
#include "UI/NotchLocator.h"
#include "UI/ScreenSpace.h"
#include "app/AppServices.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QProcess>

#include <memory>

namespace {

const QString title = QStringLiteral("Tessermoor");

// The island's window as X reports it, computed by the island's own
// geometry for this screen: collapsed over the virtual notch, or expanded
// with the volume module and no application playing.
struct ExpectedFrames {
    QRect collapsed;
    QRect expanded;
};

ExpectedFrames expectedFrames(const QSize& size)
{
    const QRectF screen(QPointF(0, 0), size);
    const ScreenSpace space(screen);
    const ScreenGeometry geometry = space.screen(QStringLiteral("screen"), screen, screen);
    const auto notch = NotchLocator::locate({geometry}, {IslandStyle::Notch, 200}, false);
    if (!notch)
        return {};
    const double height = ContentHeight::volume(0, false, false);
    return {space.toLogical(IslandFrames::islandFrame(*notch, false, height)).toAlignedRect(),
            space.toLogical(IslandFrames::islandFrame(*notch, true, height)).toAlignedRect()};
}

} // namespace

// The island as a real window on a private X server with a window manager,
// driven by xdotool and checked by its X geometry and properties.
class PanelTests : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    PrivatePulse m_pulse;
    std::unique_ptr<PrivateDisplay> m_display;
    ExpectedFrames m_frames;

    // Starts the program in notch style; `firstRun` leaves "didShowMixer" unset.
    std::unique_ptr<QProcess> start(bool firstRun = false, const QStringList& arguments = {})
    {
        Preferences preferences(Preferences::defaultFilePath());
        preferences.setValue(QStringLiteral("islandStyle"), QStringLiteral("notch"));
        if (firstRun)
            preferences.remove(AppServices::didShowMixerKey);
        else
            preferences.setValue(AppServices::didShowMixerKey, true);
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(qEnvironmentVariable("TESSERMOOR_BINARY"), arguments);
        return process;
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
    void stop(QProcess& process)
    {
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // Where a click lands on the ear: right of the notch, inside the strip.
    QPoint earPoint() const { return {m_frames.collapsed.right() - 12, m_frames.collapsed.center().y()}; }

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
        QTRY_COMPARE(m_display->run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})
                         .value_or(QString())
                         .trimmed(),
                     *window);
        QVERIFY(m_display->key(QStringLiteral("Escape")));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        stop(*program);
    }

    void clickOnAnotherWindowCollapses()
    {
        auto program = start();
        const auto window = waitForWindow();
        QVERIFY(window);
        // Another program's window, below the open panel.
        QProcess other;
        other.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("200x200+40+500")});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY(m_display->findWindow(QStringLiteral("xlogo")).has_value());
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        QVERIFY(m_display->click(earPoint()));
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
        QTRY_COMPARE(m_display->run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})
                         .value_or(QString())
                         .trimmed(),
                     *window);
        QVERIFY(m_display->click(QPoint(140, 600)));
        QTRY_COMPARE(geometry(*window), m_frames.collapsed);
        other.kill();
        other.waitForFinished();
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

    void firstRunOpensOnceAndStoresTheFlag()
    {
        auto program = start(true);
        const auto window = waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(geometry(*window), m_frames.expanded);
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
