/*
 * Loads two Qt Quick views, types an address and a token into their connect form with simulated
 * keys, and checks what the user then sees, what is stored and which requests went out. A test
 * loads its view, submits the form through connectFromTheKeyboard(), then waits for the view to
 * react. The fake web service and its secret last for the whole run, while init() builds a new
 * fixture for each test and cleanup() drops it.
 */
#include "Companion/CompanionRelay.h"
#include "Share/CloudShare.h"
#include "support/FakeWebService.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <memory>

// The connect form where no share server is set up, in the share view's
// worldwide mode and in the companion view, used from the keyboard.
class ServiceConnectViewTests : public QObject {
    Q_OBJECT

    static inline const QByteArray token = "connect-view-token";

    FakeWebService m_service;
    std::unique_ptr<ViewFixture> m_fixture;

    ViewFixture& fixture() { return *m_fixture; }
    AppServices& services() { return fixture().services(); }

    bool load(const QString& view, const QStringList& names)
    {
        const QVariantMap stores = fixture().stores();
        QVariantMap properties;
        // A name that stores() lacks goes in as an invalid QVariant instead of failing here, so
        // the names must match its keys.
        for (const QString& name : names)
            properties.insert(name, stores.value(name));
        return fixture().load(view, properties, QSize(480, 380));
    }

    // Types into the focused field as a user would.
    void typeText(const QString& text)
    {
        // toLatin1() yields 0 for a character outside Latin-1, so only Latin-1 addresses and
        // tokens can be typed this way.
        for (const QChar character : text)
            QTest::keyClick(&fixture().window(), character.toLatin1());
    }

    void connectFromTheKeyboard(const QString& address, const QByteArray& secret)
    {
        // An item has active focus only while its window is active, so the focus check after Tab
        // would fail without this wait.
        fixture().window().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&fixture().window()));
        QQuickItem* field = fixture().item(QStringLiteral("serverAddress"));
        QVERIFY(field);
        field->forceActiveFocus();
        typeText(address);
        // Reaching the token field by Tab also tests the tab order; Return then submits without
        // the button.
        QTest::keyClick(&fixture().window(), Qt::Key_Tab);
        QVERIFY(fixture().item(QStringLiteral("serverToken"))->hasActiveFocus());
        typeText(QString::fromLatin1(secret));
        QTest::keyClick(&fixture().window(), Qt::Key_Return);
    }

    QString errorShown()
    {
        // A missing or hidden line counts as no error, so waiting on this text also waits for the
        // line to appear.
        QQuickItem* line = fixture().item(QStringLiteral("connectError"));
        return line && line->isVisible() ? line->property("text").toString() : QString();
    }

private Q_SLOTS:
    void initTestCase() { m_service.setSecret(token); }

    void init()
    {
        // The service is shared by the tests, so old requests would break the check that a refused
        // address sends none.
        m_service.clearRequests();
        m_fixture = std::make_unique<ViewFixture>();
        services().relay().setEngine(&services().engine());
    }

    void cleanup() { m_fixture.reset(); }

    void shareViewConnects()
    {
        QVERIFY(load(QStringLiteral("ShareView"), {"tray", "cloud", "hub", "sharing", "chrome"}));
        QTRY_VERIFY(fixture().shows(QStringLiteral("serviceConnectForm")));
        QVERIFY(!fixture().shows(QStringLiteral("worldwideControls")));
        QVERIFY(!fixture().item(QStringLiteral("connectButton"))->isEnabled());

        connectFromTheKeyboard(QStringLiteral("http://share.example.org"), token);
        QTRY_VERIFY(errorShown().contains(QStringLiteral("https")));
        QVERIFY(m_service.requests().isEmpty());

        // Typing adds to what a field holds. Only the address is emptied here: whether "wrong"
        // follows the earlier token or replaces it, the result is not the secret. The last attempt
        // empties both fields, because its token must match exactly.
        fixture().item(QStringLiteral("serverAddress"))->setProperty("text", QString());
        connectFromTheKeyboard(m_service.baseUrl().toString(), "wrong");
        QTRY_COMPARE(errorShown(), QStringLiteral("The server did not accept this token."));
        QVERIFY(fixture().shows(QStringLiteral("serviceConnectForm")));

        fixture().item(QStringLiteral("serverAddress"))->setProperty("text", QString());
        fixture().item(QStringLiteral("serverToken"))->setProperty("text", QString());
        connectFromTheKeyboard(m_service.baseUrl().toString(), token);
        QTRY_VERIFY(fixture().shows(QStringLiteral("worldwideControls")));
        QVERIFY(!fixture().shows(QStringLiteral("serviceConnectForm")));
        QCOMPARE(services().preferences().string(CloudShare::secretKey), std::optional<QString>(QString::fromLatin1(token)));
        QCOMPARE(services().cloud().baseURL(), m_service.baseUrl());
        // Wi-Fi links never needed it.
        QVERIFY(fixture().click(QStringLiteral("wifiMode")));
        QVERIFY(!fixture().shows(QStringLiteral("serviceConnectForm")));
    }

    void companionViewConnectsAndGoesLive()
    {
        QVERIFY(load(QStringLiteral("CompanionView"), {"hub", "relay", "sharing"}));
        QTRY_VERIFY(fixture().shows(QStringLiteral("serviceConnectForm")));
        QTRY_COMPARE(services().relay().lastError(), std::optional<QString>(CompanionRelay::notConfiguredText));
        connectFromTheKeyboard(m_service.baseUrl().toString(), token);
        // The test does nothing after submitting the form, so connecting must itself bring the
        // relay live.
        QTRY_VERIFY(services().relay().isLive());
        QVERIFY(!fixture().shows(QStringLiteral("serviceConnectForm")));
        QTRY_COMPARE(fixture().item(QStringLiteral("companionStatus"))->property("text").toString(),
                     QStringLiteral("Live worldwide"));
        // Fails if connecting opens a second session.
        QCOMPARE(m_service.sessionIDs().size(), 1);
    }
};

TESSERMOOR_TEST_MAIN(ServiceConnectViewTests)
#include "ServiceConnectViewTests.moc"
