/*
 * Runs the real program once for each row of a table and checks its exit code and what it writes
 * to standard output and standard error. printsAndExits_data() lists the arguments with the pieces
 * of text expected on each stream, and printsAndExits() starts the process, waits for its end and
 * compares. Rows that succeed expect code 0 and text on standard output, and rows with wrong
 * arguments expect code 2 and text on standard error.
 */
#include "support/TestMain.h"

#include <QProcess>

// `tessermoor` with switches that print and exit without starting anything.
class CommandLineTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void printsAndExits_data();
    void printsAndExits();
};

void CommandLineTests::printsAndExits_data()
{
    // Pieces that must each occur somewhere in the text, so the wording and layout between them
    // may change without breaking the rows.
    const QStringList usage{"Usage: tessermoor", "--headless", "--dump-audio", "--toggle",
                            "--open <module>",   "--help",     "--version"};
    const QStringList version{QStringLiteral("tessermoor " EXPECTED_VERSION "\n")};
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stdoutHas");
    QTest::addColumn<QStringList>("stderrHas");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QStringList{};
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QStringList{};
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QStringList{};
    // Qt's own switch and its value must not be taken for an unknown option, so the result equals
    // that of a plain --version.
    QTest::newRow("Qt's own switch") << QStringList{"-platform", "offscreen", "--version"} << 0 << version
                                     << QStringList{};
    // The message names the switch and not its value: "--volume 3" is reported as '--volume'. The
    // usage goes to standard error here, as part of the error.
    QTest::newRow("unknown switch") << QStringList{"--volume", "3"} << 2 << QStringList{}
                                    << usage + QStringList{"tessermoor: unknown option '--volume'"};
    // A wrong switch after --help still wins. The empty list for standard output means that no
    // help may have been printed before the error was found.
    QTest::newRow("unknown beats --help")
        << QStringList{"--help", "--bogus"} << 2 << QStringList{} << QStringList{"'--bogus'", "Usage: tessermoor"};
    QTest::newRow("--open without a module")
        << QStringList{"--open"} << 2 << QStringList{} << QStringList{"--open needs a module", "Usage: tessermoor"};
    QTest::newRow("two modes") << QStringList{"--headless", "--toggle"} << 2 << QStringList{}
                               << QStringList{"only one of --headless, --toggle and --open"};
    QTest::newRow("--open an unknown module") << QStringList{"--open", "mixer"} << 2 << QStringList{}
                                              << QStringList{"no module 'mixer'", "Usage: tessermoor"};
    QTest::newRow("--open and --toggle") << QStringList{"--open", "alerts", "--toggle"} << 2 << QStringList{}
                                         << QStringList{"only one of --headless, --toggle and --open"};
}

void CommandLineTests::printsAndExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stdoutHas);
    QFETCH(QStringList, stderrHas);

    QProcess process;
    process.start(qEnvironmentVariable("TESSERMOOR_BINARY"), arguments);
    // A switch that started the program instead of printing would keep it running, and the test
    // would fail here after 30 seconds.
    QVERIFY(process.waitForFinished(30000));
    // Checked ahead of the exit code, which means something only for a process that ended by
    // itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    for (const QString& text : stdoutHas)
        QVERIFY2(out.contains(text), qPrintable(text + " not in:\n" + out));
    for (const QString& text : stderrHas)
        QVERIFY2(err.contains(text), qPrintable(text + " not in:\n" + err));
    // What users pipe (usage, version) goes to stdout alone; errors to stderr alone.
    QCOMPARE(out.isEmpty(), stdoutHas.isEmpty());
    // An empty list demands an empty stream: for "--help" nothing may appear on standard error,
    // not even a warning.
    QCOMPARE(err.isEmpty(), stderrHas.isEmpty());
}

TESSERMOOR_TEST_MAIN(CommandLineTests)
#include "CommandLineTests.moc"
