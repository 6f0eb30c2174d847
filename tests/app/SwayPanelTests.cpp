#include "Foundation/Preferences.h"
#include "UI/IslandChrome.h"
#include "app/AppServices.h"
#include "support/PrivateSessionBus.h"
#include "support/PrivateSway.h"
#include "support/TestMain.h"
#include "ExpectedFrames.h"

#include <QProcess>
#include <QRegularExpression>

#include <memory>

// The island on a wlroots compositor (a headless sway, through XWayland):
// an unmanaged window the compositor neither centres nor tiles, at the top
// centre of the output collapsed and expanded, which leaves the focus where
// it is while collapsed, takes the keyboard while open and gives it back as
// it closes.
class SwayPanelTests : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    std::unique_ptr<PrivateSway> m_sway;
    ExpectedFrames m_frames;

    std::optional<QString> x11(const QString& program, const QStringList& arguments)
    {
        const auto output = m_sway->run(program, arguments);
        if (!output)
            return std::nullopt;
        return QString::fromUtf8(*output).trimmed();
    }

    std::optional<QString> findWindow(const QString& title)
    {
        const auto ids = x11(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                              QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
        if (!ids || ids->isEmpty())
            return std::nullopt;
        return ids->split(QLatin1Char('\n')).first();
    }

    std::optional<QString> waitForWindow(const QString& title)
    {
        std::optional<QString> window;
        if (!QTest::qWaitFor([&] { return (window = findWindow(title)).has_value(); }, 30000))
            qWarning() << "no window titled" << title;
        return window;
    }

    QRect geometry(const QString& window)
    {
        const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).value_or(QString());
        auto field = [&](const char* name) {
            const QRegularExpression pattern(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
            return pattern.match(info).captured(1).toInt();
        };
        return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
    }

    // The X window with the keyboard focus, as a decimal id.
    QString focusWindow()
    {
        return x11(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")})
            .value_or(QString());
    }

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_sway->environment());
        process->setProcessChannelMode(channels);
        process->start(program, arguments);
        return process;
    }

    struct Running {
        std::unique_ptr<QProcess> process;
        QString window;
        QByteArray output; // what it reported so far
    };

    // Types `key` through the compositor's seat; whether `other` reports it
    // within ten seconds.
    bool typedInto(Running& other, const QString& key)
    {
        if (!x11(QStringLiteral("wtype"), {key}))
            return false;
        const QByteArray line = "key " + key.toUtf8() + '\n';
        return QTest::qWaitFor(
            [&] {
                other.output += other.process->readAllStandardOutput();
                return other.output.contains(line);
            },
            10000);
    }

    // Another program's window, which sway tiles and focuses.
    std::optional<Running> startOther()
    {
        Running other{start(QStringLiteral(PANEL_TEST_WINDOW), {QStringLiteral("400x300+100+100")},
                            QProcess::ForwardedErrorChannel),
                      {},
                      {}};
        const auto window = waitForWindow(QStringLiteral("Tessermoor test window"));
        if (!window)
            return std::nullopt;
        other.window = *window;
        if (!QTest::qWaitFor([&] { return focusWindow() == other.window; }, 30000)) {
            qWarning() << "the other window never had the focus";
            return std::nullopt;
        }
        return other;
    }

    // The island, collapsed at its place.
    std::optional<Running> startIsland()
    {
        {
            // Written when it goes, before the program reads it.
            Preferences preferences(Preferences::defaultFilePath());
            preferences.setValue(QStringLiteral("islandStyle"), QStringLiteral("notch"));
            preferences.remove(IslandChrome::moduleKey);
            preferences.setValue(AppServices::didShowMixerKey, true);
        }
        Running island{start(qEnvironmentVariable("TESSERMOOR_BINARY"), {}), {}, {}};
        const auto window = waitForWindow(QStringLiteral("Tessermoor"));
        if (!window)
            return std::nullopt;
        island.window = *window;
        if (!QTest::qWaitFor([&] { return geometry(island.window) == m_frames.collapsed; }, 30000)) {
            qWarning() << "the island is at" << geometry(island.window) << "not at" << m_frames.collapsed;
            return std::nullopt;
        }
        return island;
    }

    void stop(const Running& island)
    {
        island.process->terminate();
        QVERIFY(island.process->waitForFinished(30000));
        QCOMPARE(island.process->exitCode(), 0);
    }

    static void end(const Running& other)
    {
        other.process->kill();
        other.process->waitForFinished();
    }

    void toggle()
    {
        auto later = start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--toggle")});
        QVERIFY(later->waitForFinished(30000));
        QCOMPARE(later->exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bus.isRunning());
        m_sway = std::make_unique<PrivateSway>();
        if (!m_sway->isRunning())
            QSKIP(qPrintable(QStringLiteral("no headless sway to place the island on: ") + m_sway->failure()));
        // No GPU here.
        qputenv("QT_QUICK_BACKEND", "software");
        m_frames = expectedFrames(m_sway->size());
        QVERIFY(m_frames.expanded.height() > m_frames.collapsed.height());
    }

    void islandSitsAtTheTopCentreWithoutTakingTheFocus()
    {
        const auto other = startOther();
        QVERIFY(other);
        const auto island = startIsland();
        QVERIFY(island);
        // Hung from the top edge, the strip around the notch at the centre.
        QCOMPARE(m_frames.collapsed.top(), 0);
        QVERIFY(x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), island->window})
                    .value_or(QString())
                    .contains(QStringLiteral("Override Redirect State: yes")));
        QCOMPARE(focusWindow(), other->window);

        toggle();
        QTRY_COMPARE(geometry(island->window), m_frames.expanded);
        QCOMPARE(m_frames.expanded.x() + m_frames.expanded.width() / 2, m_sway->size().width() / 2);
        toggle();
        QTRY_COMPARE(geometry(island->window), m_frames.collapsed);
        stop(*island);
        end(*other);
    }

    // Opened by --toggle, the island has the keyboard as the compositor's
    // seat types (Escape closes it); closed, by Escape or --toggle, the
    // window that had the keyboard has it back.
    void toggleTakesTheKeyboardAndClosingGivesItBack()
    {
        auto other = startOther();
        QVERIFY(other);
        const auto island = startIsland();
        QVERIFY(island);
        // A keyboard on the seat all along, so that XWayland has one before
        // the first key typed; then the seat's keys reach the other window.
        auto keyboard = start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("3600000")});
        QVERIFY(QTest::qWaitFor([&] { return typedInto(*other, QStringLiteral("k")); }, 30000));
        for (const bool byEscape : {true, false}) {
            toggle();
            QTRY_COMPARE(geometry(island->window), m_frames.expanded);
            if (byEscape)
                QVERIFY(x11(QStringLiteral("wtype"), {QStringLiteral("-k"), QStringLiteral("Escape")}));
            else
                toggle();
            QTRY_COMPARE(geometry(island->window), m_frames.collapsed);
            QVERIFY(typedInto(*other, byEscape ? QStringLiteral("x") : QStringLiteral("y")));
        }
        stop(*island);
        keyboard->kill();
        keyboard->waitForFinished();
        end(*other);
    }
};

TESSERMOOR_TEST_MAIN(SwayPanelTests)
#include "SwayPanelTests.moc"
