#include "Foundation/Preferences.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QProcess>

#include <csignal>

// `tessermoor --headless` against a private PulseAudio daemon with a tone
// played by paplay as the application, stopped by a signal.
class HeadlessTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signalRemovesEveryTapAndExitsCleanly_data();
    void signalRemovesEveryTapAndExitsCleanly();

private:
    QString tapSinks(const PrivatePulse& pulse) const
    {
        QStringList sinks;
        const QString list = pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                                 .value_or(QString());
        for (const QString& line : list.split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("tessermoor_tap_")))
                sinks << line;
        return sinks.join(QLatin1Char('\n'));
    }
};

namespace {

// The player's application id as `tessermoor --dump-audio` reports it.
QString playerID()
{
    QProcess dump;
    dump.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--dump-audio")});
    if (!dump.waitForFinished(10000))
        return {};
    for (const QString& line : QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4 && fields[0] == QStringLiteral("PLAY")
            && (fields[1] == QStringLiteral("paplay") || fields[1] == QStringLiteral("pacat")))
            return fields[2];
    }
    return {};
}

} // namespace

void HeadlessTests::signalRemovesEveryTapAndExitsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void HeadlessTests::signalRemovesEveryTapAndExitsCleanly()
{
    QFETCH(int, signal);
    PrivatePulse pulse;
    QVERIFY(pulse.isRunning());
    QTemporaryDir folder;
    QProcess player;
    player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(folder.path(), 0.5, 60.0)});
    QVERIFY(player.waitForStarted());
    QString id;
    QTRY_VERIFY_WITH_TIMEOUT(!(id = playerID()).isEmpty(), 15000);

    // The user lowered the player to half volume in an earlier run.
    Preferences(Preferences::defaultFilePath())
        .setValue(QStringLiteral("appLevels"), QVariantMap{{id, QVariantMap{{"v", 0.5f}, {"m", false}}}});

    QProcess headless;
    headless.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--headless")});
    QVERIFY(headless.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!tapSinks(pulse).isEmpty(), 15000);
    // The tap starts silent and the stream takes a moment to move into it.
    double lowered = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((lowered = pulse.recordPeak(300)) - 0.25) < 0.04; }, 15000),
             qPrintable(QString::number(lowered)));

    QCOMPARE(::kill(pid_t(headless.processId()), signal), 0);
    QVERIFY(headless.waitForFinished(10000));
    QCOMPARE(headless.exitStatus(), QProcess::NormalExit);
    QCOMPARE(headless.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(headless.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY(lines.filter(QStringLiteral("started alerts inbox")).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("started mixer engine")).size() == 1);
    // The engine starts last and stops first, so the taps go before anything else stops.
    const auto lineOf = [&lines](const QString& start) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(start))
                return i;
        return qsizetype(-1);
    };
    QVERIFY(lineOf(QStringLiteral("started local hub")) >= 0);
    QVERIFY(lineOf(QStringLiteral("started local hub")) < lineOf(QStringLiteral("started mixer engine")));
    QVERIFY(lineOf(QStringLiteral("stopped mixer engine")) >= 0);
    QVERIFY(lineOf(QStringLiteral("stopped mixer engine")) < lineOf(QStringLiteral("stopped local hub")));
    QCOMPARE(lineOf(QStringLiteral("started clipboard history")), -1); // no display

    QCOMPARE(tapSinks(pulse), QString());
    double full = 0;
    QVERIFY2(QTest::qWaitFor([&] { return qAbs((full = pulse.recordPeak(400)) - 0.5) < 0.05; }, 15000),
             qPrintable(QString::number(full)));
    player.kill();
    player.waitForFinished();
}

TESSERMOOR_TEST_MAIN(HeadlessTests)
#include "HeadlessTests.moc"
