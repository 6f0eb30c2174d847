/*
 * Checks how typed text becomes a service address and how an attempt to connect ends, using the
 * connector that a CloudShare hands out. init() builds the preferences, the inbox and the share in
 * order of dependency, and cleanup() undoes this and deletes the settings file, so that a test
 * starts unconfigured. The address table calls serviceBase() directly; the other tests call
 * connectTo() and compare the connector's state with the saved preferences or the requests the
 * fake service recorded.
 */
#include "Alerts/NotchInboxStore.h"
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "Share/ServiceConnector.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWebService.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTcpServer>

// The connect form's checks: which addresses may carry a token, and a
// server's answer to it, before anything is kept.
class ServiceConnectorTests : public QObject {
    Q_OBJECT

    static inline const QByteArray token = "connector-token";

    QTemporaryDir m_files;
    FakeWebService m_service;
    FakeSystemNotifications m_notifications;
    // The share is given plain pointers to the preferences and the inbox, so both are declared
    // before it and are destroyed after it.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<NotchInboxStore> m_inbox;
    std::unique_ptr<CloudShare> m_share;

    // Valid only between init() and cleanup(), while m_share is set.
    ServiceConnector& connector() { return *m_share->connector(); }

private Q_SLOTS:
    void init()
    {
        m_service.setSecret(token);
        m_service.clearRequests();
        // An answer scripted by one row of refusals() would otherwise still be given for
        // api/account in a later test.
        m_service.clearScripts();
        m_preferences = std::make_unique<Preferences>(m_files.filePath(QStringLiteral("connector.conf")));
        m_inbox = std::make_unique<NotchInboxStore>(m_notifications);
        m_share = std::make_unique<CloudShare>(
            CloudShare::Dependencies{m_preferences.get(), m_inbox.get(), [] { return QDateTime::currentDateTimeUtc(); }});
    }

    void cleanup()
    {
        m_share.reset();
        m_inbox.reset();
        m_preferences.reset();
        // Without this, the address and token saved by rightTokenIsKept() could make the next test
        // start configured.
        QFile::remove(m_files.filePath(QStringLiteral("connector.conf")));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("base"); // empty: refused
        QTest::newRow("bare host") << "share.example.org" << "https://share.example.org/";
        // Outer spaces go and a closing slash is added. The slash matters when a relative URL is
        // resolved: api/account against /tm/ gives /tm/api/account, but against /tm it gives
        // /api/account.
        QTest::newRow("https with a path") << " https://example.org/tm " << "https://example.org/tm/";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/";
        QTest::newRow("localhost http") << "http://localhost:8080/" << "http://localhost:8080/";
        QTest::newRow("IPv6 loopback http") << "http://[::1]:8080" << "http://[::1]:8080/";
        QTest::newRow("plain http elsewhere") << "http://share.example.org" << "";
        QTest::newRow("plain http on the LAN") << "http://192.168.1.20:8080" << "";
        QTest::newRow("other scheme") << "ftp://share.example.org" << "";
        QTest::newRow("nothing") << "   " << "";
        QTest::newRow("credentials inside") << "https://ann:pw@example.org" << "";
    }

    void addresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, base);
        QString problem;
        const QUrl made = ServiceConnector::serviceBase(typed, &problem);
        QCOMPARE(made.toString(), base);
        // Exactly one of the two is filled: an accepted address leaves the problem empty, and a
        // refused one returns an empty URL with a reason.
        QCOMPARE(problem.isEmpty(), !base.isEmpty());
        if (typed.startsWith(QLatin1String("http://share")))
            QVERIFY(problem.contains(QLatin1String("https")));
    }

    void rightTokenIsKept()
    {
        QVERIFY(!connector().configured());
        QSignalSpy connected(&connector(), &ServiceConnector::connected);
        QSignalSpy configured(&connector(), &ServiceConnector::configuredChanged);
        // The added spaces must be trimmed, since the saved token and the request header are both
        // compared with the bare one.
        connector().connectTo(m_service.baseUrl().toString(), QString::fromLatin1(" " + token + " "));
        // The answer can only arrive through the event loop, which runs in the QTRY below, so the
        // check is still pending here.
        QVERIFY(connector().checking());
        QTRY_COMPARE(connected.size(), 1);
        QVERIFY(!connector().checking());
        QCOMPARE(configured.size(), 1);
        QVERIFY(connector().configured());
        QCOMPARE(connector().error(), QString());
        QCOMPARE(m_preferences->string(CloudShare::baseKey), std::optional<QString>(m_service.baseUrl().toString()));
        QCOMPARE(m_preferences->string(CloudShare::secretKey), std::optional<QString>(QString::fromLatin1(token)));
        const auto asked = m_service.requests(QStringLiteral("api/account"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().header("x-tessermoor-upload"), token);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("path"); // scripted answer for api/account, or empty
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // With no path nothing is scripted, so the status and body go unused. The test sends
        // "wrong" and the fake service itself refuses it; the other rows send the right token and
        // get the scripted answer.
        QTest::newRow("wrong token") << "" << 0 << QByteArray() << "The server did not accept this token.";
        QTest::newRow("not the service") << "api/account" << 404 << QByteArray("<html>")
                                         << "The server answered 404: is this the address of a Tessermoor share server?";
        // A success status is not enough: this 200 carries valid JSON, yet it is refused with the
        // same wording as the 404.
        QTest::newRow("2xx without the account")
            << "api/account" << 200 << QByteArray(R"({"used":"1"})")
            << "The server answered 200: is this the address of a Tessermoor share server?";
    }

    void refusals()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        if (!path.isEmpty())
            m_service.script(path, {status, body});
        QSignalSpy checking(&connector(), &ServiceConnector::checkingChanged);
        connector().connectTo(m_service.baseUrl().toString(), path.isEmpty() ? QStringLiteral("wrong") : QString::fromLatin1(token));
        QTRY_VERIFY(!connector().checking());
        QCOMPARE(connector().error(), error);
        QVERIFY(!connector().configured());
        // Neither value may be left behind by a failed attempt, not even the right token sent to a
        // server that gave the wrong answer.
        QCOMPARE(m_preferences->string(CloudShare::secretKey), std::optional<QString>());
        QCOMPARE(m_preferences->string(CloudShare::baseKey), std::optional<QString>());
    }

    void unreachableServer()
    {
        // Port 0 lets the system pick a free port. Closing the listener leaves that port with
        // nobody on it, so the connection fails without relying on a fixed number.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        connector().connectTo(QStringLiteral("http://127.0.0.1:%1/").arg(port), QStringLiteral("t"));
        QTRY_VERIFY(!connector().checking());
        QVERIFY(connector().error().startsWith(QLatin1String("Could not reach the server: ")));
        QVERIFY(!connector().configured());
    }

    void refusedAddressSendsNothing()
    {
        connector().connectTo(QStringLiteral("http://share.example.org"), QString::fromLatin1(token));
        // There is no wait here because the address is refused before connectTo() returns.
        QVERIFY(!connector().checking());
        QVERIFY(connector().error().contains(QLatin1String("https")));
        // This address is acceptable, so only the blank token can stop the attempt. Its message
        // must replace the one about https.
        connector().connectTo(m_service.baseUrl().toString(), QStringLiteral("  "));
        QCOMPARE(connector().error(), QStringLiteral("Enter the token your server gave you."));
        QVERIFY(m_service.requests().isEmpty());
    }
};

TESSERMOOR_TEST_MAIN(ServiceConnectorTests)
#include "ServiceConnectorTests.moc"
