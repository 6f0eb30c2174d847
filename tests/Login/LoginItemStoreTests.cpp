/*
 * Runs LoginItemStore against a fake login item service and an inbox built on fake notifications,
 * and checks the value, the notice and the alerts that come out. The fake service and the inbox
 * are members shared by the tests, so each test makes its own store on top of them. A new fake
 * service is put in place before every run, while the inbox keeps its alerts from one run to the
 * next. A test that flips the switch first starts the store and lets the event loop turn once,
 * because earlier requests are ignored.
 */
#include "Alerts/NotchInboxStore.h"
#include "Login/LoginItemStore.h"
#include "platform/PlatformAdvice.h"
#include "support/FakeLoginItemService.h"
#include "support/FakeSystemNotifications.h"
#include "support/TestMain.h"

#include <QSignalSpy>

class LoginItemStoreTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startReadsTheService_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("not registered") << int(LoginItemService::NotRegistered) << false;
        QTest::newRow("enabled") << int(LoginItemService::Enabled) << true;
        QTest::newRow("awaiting approval") << int(LoginItemService::RequiresApproval) << false;
    }

    void startReadsTheService()
    {
        QFETCH(int, status);
        QFETCH(bool, enabled);
        m_service.currentStatus = LoginItemService::Status(status);
        LoginItemStore store(m_service, m_inbox);
        // Connected before start, so the count tells whether start itself announced a change: one
        // for Enabled, none for the two statuses that leave the value at its initial false.
        QSignalSpy changed(&store, &LoginItemStore::launchesAtLoginChanged);
        store.start();
        QCOMPARE(store.launchesAtLogin(), enabled);
        QCOMPARE(store.property("launchesAtLogin").toBool(), enabled);
        QCOMPARE(changed.count(), enabled ? 1 : 0);
        QVERIFY(m_service.calls.isEmpty());
    }

    void switchRegistersAndTellsWhatNeedsAttention_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("notice");

        QTest::newRow("registered") << false << int(LoginItemService::Enabled) << true << QString();
        QTest::newRow("needs approval") << false << int(LoginItemService::RequiresApproval) << false
                                        << PlatformAdvice::loginItemNeedsApproval();
        QTest::newRow("fails") << true << int(LoginItemService::Enabled) << false
                               << PlatformAdvice::loginItemFailed() + QStringLiteral(" Disk full.");
    }

    // The switch is taken only once the main loop has turned after start;
    // then it registers, and a failure or a pending approval becomes the
    // notice and an alert.
    void switchRegistersAndTellsWhatNeedsAttention()
    {
        QFETCH(bool, fails);
        QFETCH(int, statusAfter);
        QFETCH(bool, enabled);
        QFETCH(QString, notice);

        LoginItemStore store(m_service, m_inbox);
        store.setLaunchAtLogin(true);
        QVERIFY(m_service.calls.isEmpty()); // not before start
        store.start();
        store.setLaunchAtLogin(true);
        QVERIFY(m_service.calls.isEmpty()); // not until the main loop turned once
        QCoreApplication::processEvents();

        // Set after the ignored requests, just before the one that counts. In the "fails" row the
        // status after registering is Enabled, yet the store has to report false: the failure
        // wins.
        if (fails)
            m_service.failure = QStringLiteral("Disk full.");
        m_service.statusAfterRegister = LoginItemService::Status(statusAfter);
        // The inbox outlives the data rows and may already hold alerts, so the growth is checked
        // and not the size.
        const qsizetype alertsBefore = m_inbox.items().size();
        store.setLaunchAtLogin(true);
        QCOMPARE(m_service.calls, QStringList{QStringLiteral("register")});
        QCOMPARE(store.launchesAtLogin(), enabled);
        QCOMPARE(store.notice().value_or(QString()), notice);
        QCOMPARE(store.property("notice").toString(), notice);
        QCOMPARE(m_inbox.items().size(), alertsBefore + (notice.isEmpty() ? 0 : 1));
        if (!notice.isEmpty()) {
            QCOMPARE(m_inbox.items().first().title, QStringLiteral("Login Items"));
            QCOMPARE(m_inbox.items().first().body, notice);
        }

        // Asking for what it is already does nothing.
        store.setLaunchAtLogin(enabled);
        QCOMPARE(m_service.calls.size(), 1);
    }

    // A change that works takes the notice away.
    void aWorkingChangeClearsTheNotice()
    {
        LoginItemStore store(m_service, m_inbox);
        store.start();
        QCoreApplication::processEvents();
        m_service.failure = QStringLiteral("Disk full.");
        store.setLaunchAtLogin(true);
        QVERIFY(store.notice());
        // Made after the failure has set its notice, so the single count further down is the
        // clearing alone.
        QSignalSpy noticeChanged(&store, &LoginItemStore::noticeChanged);
        m_service.failure.reset();
        // Not a request for what it is already: the failed attempt left the value false, which is
        // why "register" appears twice in the calls.
        store.setLaunchAtLogin(true);
        QVERIFY(store.launchesAtLogin());
        QCOMPARE(store.notice(), std::nullopt);
        QCOMPARE(noticeChanged.count(), 1);
        store.setLaunchAtLogin(false);
        QCOMPARE(m_service.calls, (QStringList{"register", "register", "unregister"}));
        QVERIFY(!store.launchesAtLogin());
    }

    // Runs before each test function and each data row, dropping the recorded calls, failure and
    // status of the one before.
    void init()
    {
        m_service = FakeLoginItemService();
    }

private:
    FakeSystemNotifications m_notifications;
    // Takes m_notifications in its initializer, so it has to be declared after it.
    NotchInboxStore m_inbox{m_notifications};
    FakeLoginItemService m_service;
};

TESSERMOOR_TEST_MAIN(LoginItemStoreTests)
#include "LoginItemStoreTests.moc"
