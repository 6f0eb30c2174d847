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
// it is while collapsed.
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

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_sway->environment());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(program, arguments);
        return process;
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
        // Another program's window, which sway tiles and focuses.
        auto other = start(QStringLiteral(PANEL_TEST_WINDOW), {QStringLiteral("400x300+100+100")});
        const auto otherWindow = waitForWindow(QStringLiteral("Tessermoor test window"));
        QVERIFY(otherWindow);
        QTRY_COMPARE(focusWindow(), *otherWindow);

        {
            // Written when it goes, before the program reads it.
            Preferences preferences(Preferences::defaultFilePath());
            preferences.setValue(QStringLiteral("islandStyle"), QStringLiteral("notch"));
            preferences.remove(IslandChrome::moduleKey);
            preferences.setValue(AppServices::didShowMixerKey, true);
        }
        auto program = start(qEnvironmentVariable("TESSERMOOR_BINARY"), {});
        const auto island = waitForWindow(QStringLiteral("Tessermoor"));
        QVERIFY(island);
        QTRY_COMPARE(geometry(*island), m_frames.collapsed);
        // Hung from the top edge, the strip around the notch at the centre.
        QCOMPARE(m_frames.collapsed.top(), 0);
        QVERIFY(x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), *island})
                    .value_or(QString())
                    .contains(QStringLiteral("Override Redirect State: yes")));
        QCOMPARE(focusWindow(), *otherWindow);

        toggle();
        QTRY_COMPARE(geometry(*island), m_frames.expanded);
        QCOMPARE(m_frames.expanded.x() + m_frames.expanded.width() / 2, m_sway->size().width() / 2);
        toggle();
        QTRY_COMPARE(geometry(*island), m_frames.collapsed);

        program->terminate();
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitCode(), 0);
        other->kill();
        other->waitForFinished();
    }
};

TESSERMOOR_TEST_MAIN(SwayPanelTests)
#include "SwayPanelTests.moc"
