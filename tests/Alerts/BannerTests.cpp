/*
 * Sends the inbox's banners over a real D-Bus connection to a notification server that lives in
 * the same process. main starts a private bus before Qt opens the session bus, so both sides meet
 * there. The server has a connection of its own; each test registers it afresh, lets the store
 * post, then reads what Notify recorded or emits signals back. Answers arrive through the event
 * loop, so tests wait with the QTRY macros and use a round trip before claiming that nothing
 * happened.
 */
#include "Foundation/Logging.h"
#include "Alerts/NotchInboxStore.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

namespace {

const QString serverName = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// A notification server of the test's own, on its own connection to the
// private session bus.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // What one Notify call brought. The parameters left unnamed in Notify are not recorded.
    struct Received {
        uint id;
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Received> received;
    // Read anew on each GetCapabilities call, so a test can extend it before the store starts.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public Q_SLOTS:
    // The unused parameters have to stay: Qt derives the D-Bus signature of the exported slot from
    // them, and a call with another signature would not reach it.
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        // The id is taken from the size before the append, so a fresh server hands out 1, 2, 3 and
        // never 0, which the notification protocol does not allow as an id.
        received.append({uint(received.size() + 1), appName, summary, body, actions});
        return received.last().id;
    }
    QStringList GetCapabilities() { return capabilities; }

Q_SIGNALS:
    // Emitted by the tests themselves; registering the object with ExportAllSignals is what
    // carries them onto the bus.
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

// The server's bus connection lasts for the whole run, while the server, the client and the store
// are built anew for each test. The store is built on the client, so it has to go before it.
class BannerTests : public QObject {
    Q_OBJECT

public:
    // The connection name keeps this apart from sessionBus(), so calls between the two sides
    // really pass through the bus daemon.
    explicit BannerTests(const QString& busAddress)
        : m_serverBus(QDBusConnection::connectToBus(busAddress, QStringLiteral("notification-server")))
    {}

private:
    QDBusConnection m_serverBus;
    std::unique_ptr<NotificationServer> m_server;
    std::unique_ptr<FreedesktopNotifications> m_notifications;
    std::unique_ptr<NotchInboxStore> m_store;

    // Takes or gives up the service name alone. The object stays registered at its path, so a test
    // can stop and restart the server without rebuilding it.
    bool serve(bool on)
    {
        return on ? m_serverBus.registerService(serverName) : m_serverBus.unregisterService(serverName);
    }

    // Everything the server sent before this returns has been handled here:
    // its reply to our call comes after them on the same connection.
    void roundTrip()
    {
        // Asynchronous because the server answers on this same thread: a blocking call would hold
        // up the very event loop that has to produce the reply.
        QDBusPendingCallWatcher call(QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(serverName, serverPath, serverName, QStringLiteral("GetCapabilities"))));
        QTRY_VERIFY(call.isFinished());
        QCoreApplication::processEvents();
    }

    // Needs the server to hold its name, or the wait runs out. Once it returns, the store has its
    // answer, and a later post does not race the first query.
    void startStore()
    {
        m_store->start();
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::authorized));
    }

private Q_SLOTS:
    // A failure here keeps the tests from running, rather than letting each of them time out on a
    // dead bus.
    void initTestCase()
    {
        QVERIFY(m_serverBus.isConnected());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void init()
    {
        m_server = std::make_unique<NotificationServer>();
        // The object is in place before the name is claimed, so a client that sees the name also
        // finds something at the path.
        QVERIFY(m_serverBus.registerObject(serverPath, m_server.get(),
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(serve(true));
        m_notifications = std::make_unique<FreedesktopNotifications>();
        m_store = std::make_unique<NotchInboxStore>(*m_notifications);
        // Keeps alerts from an earlier test out of the list this one starts with.
        m_store->clearAll();
    }

    void cleanup()
    {
        // Taken down against the order of init: the store first, then the client it was built on,
        // then the server.
        m_store.reset();
        m_notifications.reset();
        serve(false);
        m_serverBus.unregisterObject(serverPath);
        m_server.reset();
    }

    void authorizationFollowsTheServer()
    {
        startStore();
        QVERIFY(serve(false));
        const QStringList activatable = QDBusConnection::sessionBus().interface()->activatableServiceNames();
        // On such a bus a call to the free name would start another server, and the denied state
        // awaited below might never come.
        if (activatable.contains(serverName))
            QSKIP("this machine can start a notification server on demand");
        // Set up before events are handled again, so the first failed query falls inside the
        // capture.
        LogCapture log(lcNotifications());
        m_store->requestAuthorizationIfNeeded();
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::denied));
        // Asked again and again, the missing server is logged once.
        int answers = 0;
        for (int i = 0; i < 3; ++i)
            m_notifications->authorizationStatus([&answers](int) { ++answers; });
        // The callbacks count into a local, so the answers have to be in before the test goes on
        // to the log.
        QTRY_COMPARE(answers, 3);
        QCOMPARE(log.count(QStringLiteral("GetCapabilities failed")), 1);
    }

    // A server that starts after the inbox, or stops, is noticed without
    // being asked.
    void authorizationFollowsAServerThatComesLater()
    {
        const QStringList activatable = QDBusConnection::sessionBus().interface()->activatableServiceNames();
        if (activatable.contains(serverName))
            QSKIP("this machine can start a notification server on demand");
        // The name is free before start(), so denied is the first answer. From then on the test
        // asks for nothing; each later change has to come from the store's side noticing the name
        // come and go.
        QVERIFY(serve(false));
        m_store->start();
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::denied));
        QVERIFY(serve(true));
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::authorized));
        QVERIFY(serve(false));
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::denied));
    }

    void withoutSessionBusTheInboxStillWorks()
    {
        // No connection was ever opened under this name, which gives a QDBusConnection that is not
        // connected.
        FreedesktopNotifications offline(QDBusConnection(QStringLiteral("no such bus")));
        NotchInboxStore store(offline);
        QSignalSpy authorizationChanged(&store, &NotchInboxStore::authorizationChanged);
        store.start();
        store.post(NotchAlert::Kind::Audio, QStringLiteral("Audio permission"), QStringLiteral("x"), true);
        QCOMPARE(store.items().size(), 1);
        QCoreApplication::processEvents();
        // Without a bus the answer stays open rather than turning into denied, and no change is
        // announced.
        QCOMPARE(store.authorization(), int(SystemNotifications::notDetermined));
        QCOMPARE(authorizationChanged.count(), 0);
        // Gives a banner that had slipped out by another way time to arrive before the list is
        // checked for being empty.
        roundTrip();
        QVERIFY(m_server->received.isEmpty());
    }

    // A banner needs both the caller's wish and the store's gate; each of the last two rows takes
    // one of them away.
    void bannerCarriesTheAlertOnlyWhileShouldBanner_data()
    {
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("shouldBanner");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("island collapsed") << true << true << true;
        QTest::newRow("island expanded") << true << false << false;
        QTest::newRow("no banner wanted") << false << true << false;
    }

    void bannerCarriesTheAlertOnlyWhileShouldBanner()
    {
        QFETCH(bool, banner);
        QFETCH(bool, shouldBanner);
        QFETCH(bool, delivered);
        startStore();
        // Captured by reference, so changing the local further down also changes what the store is
        // told.
        m_store->setShouldBanner([&] { return shouldBanner; });
        m_store->post(NotchAlert::Kind::System, QStringLiteral("Worldwide share ready"), QStringLiteral("a.txt"),
                      banner);
        // Opens the gate for a second alert that serves as a fence. Calls on one connection keep
        // their order, so once "Last" is there, an earlier banner would be there too.
        shouldBanner = true;
        m_store->post(NotchAlert::Kind::System, QStringLiteral("Last"), QString(), true);
        QTRY_VERIFY(!m_server->received.isEmpty() && m_server->received.last().summary == QStringLiteral("Last"));

        // Two are the alert and the fence; one is the fence alone.
        QCOMPARE(m_server->received.size(), delivered ? 2 : 1);
        if (delivered) {
            const NotificationServer::Received& first = m_server->received.first();
            QCOMPARE(first.summary, QStringLiteral("Worldwide share ready"));
            QCOMPARE(first.body, QStringLiteral("a.txt"));
            QCOMPARE(first.appName, QStringLiteral("Tessermoor"));
            QVERIFY(first.actions.contains(QStringLiteral("default")));
        }
    }

    void bodyIsEscapedForServersThatRenderMarkup()
    {
        // Added before start(), because the store's side asks for the capabilities after that.
        m_server->capabilities << QStringLiteral("body-markup");
        m_store->start(); // the first banner leaves before the server's capabilities are known
        m_store->noteTrayAdded(2, {QStringLiteral("<b>bold</b>.txt"), QStringLiteral("R&D.pdf")});
        QTRY_COMPARE(m_server->received.size(), 1);
        QCOMPARE(m_server->received.first().summary, QStringLiteral("2 files added to tray"));
        // The names are joined with a comma and then read as plain text: "R&D.pdf" has to arrive
        // as "R&amp;D.pdf", or a server that renders markup would misread it.
        QCOMPARE(m_server->received.first().body, QStringLiteral("&lt;b&gt;bold&lt;/b&gt;.txt, R&amp;D.pdf"));

        // Posted after the first banner has arrived, to show that later ones are escaped just the
        // same.
        m_store->noteTrayAdded(1, {QStringLiteral("<i>x</i>")});
        QTRY_COMPARE(m_server->received.size(), 2);
        QCOMPARE(m_server->received.last().body, QStringLiteral("&lt;i&gt;x&lt;/i&gt;"));
    }

    void clickingABannerOpensTheAlerts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("ourBanner");
        QTest::addColumn<bool>("opens");
        QTest::newRow("click") << "default" << true << true;
        QTest::newRow("other action") << "snooze" << true << false;
        QTest::newRow("someone else's banner") << "default" << false << false;
    }

    void clickingABannerOpensTheAlerts()
    {
        QFETCH(QString, action);
        QFETCH(bool, ourBanner);
        QFETCH(bool, opens);
        QSignalSpy openAlerts(m_store.get(), &NotchInboxStore::openAlertsRequested);
        startStore();
        m_store->post(NotchAlert::Kind::Tray, QStringLiteral("File added to tray"), QStringLiteral("a"), true);
        // This shows that Notify ran in the server; its reply with the id may still be on its way
        // back.
        QTRY_COMPARE(m_server->received.size(), 1);
        roundTrip(); // our side has the banner's server id

        // The lone banner has id 1, so 4242 stands for one that another program posted.
        Q_EMIT m_server->ActionInvoked(ourBanner ? m_server->received.first().id : 4242, action);
        // Without this the rows that expect no opening would pass before the signal had even been
        // handled.
        roundTrip();
        QCOMPARE(openAlerts.count(), opens ? 1 : 0);
    }

    void captureWarningBannersOnTheSessionBus()
    {
        startStore();
        m_store->noteCaptureWarning(QStringLiteral("No sound server"));
        QTRY_COMPARE(m_server->received.size(), 1);
        QCOMPARE(m_server->received.first().summary, QStringLiteral("Audio permission"));
        QCOMPARE(m_server->received.first().body, QStringLiteral("No sound server"));
    }

    void closedBannersAreForgotten()
    {
        QSignalSpy openAlerts(m_store.get(), &NotchInboxStore::openAlertsRequested);
        startStore();
        m_store->post(NotchAlert::Kind::Tray, QStringLiteral("File added to tray"), QStringLiteral("a"), true);
        QTRY_COMPARE(m_server->received.size(), 1);
        roundTrip();
        // Id 1 is the first banner of a fresh server, and reason 2 means that the user dismissed
        // it.
        Q_EMIT m_server->NotificationClosed(1, 2);
        // The same click would open the alerts if the banner were still known. Both signals travel
        // on one connection, so the closing is handled first.
        Q_EMIT m_server->ActionInvoked(1, QStringLiteral("default"));
        roundTrip();
        QCOMPARE(openAlerts.count(), 0);
    }
};

int main(int argc, char** argv)
{
    IsolatedHome home;
    PrivateSessionBus bus; // before anything asks for the session bus
    TestApplication app(argc, argv);
    // Without its own bus the run stops here, before any test can talk to a bus.
    if (!bus.isRunning())
        qFatal("dbus-daemon did not start");
    BannerTests test(bus.address());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "BannerTests.moc"
