/*
 * Checks what a second start does while a first headless program runs in the same session. A
 * private session bus and sound server are set up once for the whole class, and each row starts a
 * first program, may freeze it, and runs a later one to its end. The later one has to leave with
 * exit code 1 and a readable sentence while the first keeps running. A last test covers a start
 * for which no bus can be reached.
 */
#include "support/HeadlessProgram.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

// One program per session drives the sound server's streams: later starts
// beside it leave with a sentence, also when it is frozen.
class InstanceTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<PrivatePulse> m_pulse;

    static QString binary() { return qEnvironmentVariable("TESSERMOOR_BINARY"); }

    // Runs the program with `arguments` and no display until it exits.
    static bool runToEnd(QProcess& process, const QStringList& arguments)
    {
        // Changes a copy of the environment that goes to this child alone. Both variables are
        // removed, since either could give the program a display. The caller owns the process and
        // reads its output and exit code afterwards; false means that it did not end within 60
        // seconds.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(binary(), arguments);
        return process.waitForFinished(60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(m_bus->isRunning());
        m_pulse = std::make_unique<PrivatePulse>();
        QVERIFY(m_pulse->isRunning());
    }

    void laterStartsLeaveWithASentence_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("frozen"); // the first one stopped with SIGSTOP
        QTest::addColumn<QString>("sentence");
        const QString already = QStringLiteral("tessermoor: another tessermoor already runs in this session");
        const QString silent = QStringLiteral("did not answer within 2 seconds; it may be frozen");
        QTest::newRow("headless beside headless") << QStringList{QStringLiteral("--headless")} << false << already;
        // The sentence is the same as beside a running one, so noticing the first program must not
        // depend on an answer from it. A toggle does need the answer, which is why the next row
        // expects the two-second limit instead.
        QTest::newRow("headless beside a frozen one") << QStringList{QStringLiteral("--headless")} << true << already;
        QTest::newRow("toggle to a frozen one") << QStringList{QStringLiteral("--toggle")} << true << silent;
        QTest::newRow("toggle to headless") << QStringList{QStringLiteral("--toggle")} << false
                                            << QStringLiteral("it has no island to open or close");
    }

    void laterStartsLeaveWithASentence()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, frozen);
        QFETCH(QString, sentence);
        QProcess first;
        // Runs on every way out of the test. Waiting for the end matters because all rows share
        // one bus: a first program still alive would stand in the way of the next row's own.
        const auto end = qScopeGuard([&] {
            ::kill(pid_t(first.processId()), SIGCONT);
            first.kill();
            first.waitForFinished();
        });
        // The first program has to be up before it is frozen or the later one starts, or the later
        // one could become the first itself.
        QVERIFY(HeadlessProgram::start(first));
        if (frozen)
            QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);

        QProcess later;
        QVERIFY(runToEnd(later, arguments));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        // Wrong arguments end with code 2, so 1 tells this refusal apart from a command line that
        // was not understood.
        QCOMPARE(later.exitCode(), 1);
        const QString errors = QString::fromUtf8(later.readAllStandardError());
        QVERIFY2(errors.contains(sentence), qPrintable(errors));
        // The sentence has to stand on its own, without the bus's internal error names.
        QVERIFY2(!errors.contains(QLatin1String("org.freedesktop.DBus")), qPrintable(errors));
        QCOMPARE(later.readAllStandardOutput().contains("started"), false);
        // A process stopped by SIGSTOP has not ended, so it counts as running in the frozen rows
        // too.
        QCOMPARE(first.state(), QProcess::Running);
    }

    // Without a session bus there is no telling whether another runs: a
    // headless start goes ahead.
    void headlessWithoutABusRuns()
    {
        QProcess headless;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces the address for this child only, with a socket path at which no bus listens, so
        // the connection fails while the private bus of the other tests stays up.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + QDir::temp().filePath(QStringLiteral("no-such-bus")));
        headless.setProcessEnvironment(environment);
        const auto end = qScopeGuard([&] {
            headless.kill();
            headless.waitForFinished();
        });
        QVERIFY(HeadlessProgram::start(headless));
    }
};

TESSERMOOR_TEST_MAIN(InstanceTests)
#include "InstanceTests.moc"
