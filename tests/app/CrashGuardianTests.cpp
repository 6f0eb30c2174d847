#include "app/CrashGuardian.h"
#include "support/TestMain.h"

#include <csignal>
#include <sys/types.h>

namespace {

bool running(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class CrashGuardianTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A guardian killed while the program runs is replaced, so the
    // program's own death later is still covered; a dismissed one is not.
    void killedGuardianIsReplaced_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("kill -9") << int(SIGKILL);
        QTest::newRow("SIGSEGV") << int(SIGSEGV);
    }

    void killedGuardianIsReplaced()
    {
        QFETCH(int, signal);
        const QString binary = qEnvironmentVariable("TESSERMOOR_BINARY");
        CrashGuardian guardian;
        QVERIFY(guardian.start(binary));
        const qint64 first = guardian.helperPid();
        QVERIFY(running(first));
        QCOMPARE(::kill(pid_t(first), signal), 0);
        QTRY_VERIFY(guardian.helperPid() != first && running(guardian.helperPid()));
        QCOMPARE(guardian.restarts(), 1);

        const qint64 second = guardian.helperPid();
        QVERIFY(guardian.dismiss());
        QTest::qWait(200); // time for a wrong restart to show
        QVERIFY(!running(second));
        QCOMPARE(guardian.restarts(), 1);
        QVERIFY(!running(guardian.helperPid()));
    }
};

TESSERMOOR_TEST_MAIN(CrashGuardianTests)
#include "CrashGuardianTests.moc"
