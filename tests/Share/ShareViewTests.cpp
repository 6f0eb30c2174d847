/*
 * Loads the share and companion views into a window, works them with clicks, keys and drops, and
 * checks what shows, what is on the pasteboard and what the fake web service was asked. A
 * ViewFixture with its stores is built for each test, while the web service and the folder of
 * source files last for the whole run, so init() clears what could carry over. A test first
 * prepares files and scripted answers, then calls loadShare() or loadCompanion(), which hand the
 * view its stores by name. Delayed answers hold a busy state open long enough to be seen, so they
 * must be scripted before the action that sends the request.
 */
#include "Companion/CompanionRelay.h"
#include "Share/CloudShare.h"
#include "Share/ShareActions.h"
#include "support/FakeWebService.h"
#include "support/HttpGet.h"
#include "support/QRDecoder.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <memory>

namespace {

// Both sides use this value: initTestCase() gives it to the web service and init() writes it to
// the preferences. companionWithoutSecretIsOffline() takes it out of the preferences again.
const QByteArray secret = "view-secret";
const QString uploadPath = QStringLiteral("api/share/upload");

// Every item below `root` with this objectName, list delegates included.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (!root)
        return found;
    // Walks the visual tree, since list delegates hang there and a search through QObject children
    // can miss them. A match is listed before the items inside it, and the search goes on below
    // it.
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

QString textOf(QQuickItem* item)
{
    // A missing item gives a text no view shows, so a comparison fails with a readable message, or
    // is tried again, instead of crashing on a null pointer.
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}

} // namespace

// The share and companion views on every store over fakes, with the fake
// web service for the cloud and the relay and a real local hub on loopback.
class ShareViewTests : public QObject {
    Q_OBJECT

    FakeWebService m_service;
    // Lasts for the whole run, so a name used by several tests, such as a.txt, is the same path
    // each time and is overwritten.
    QTemporaryDir m_files;
    std::unique_ptr<ViewFixture> m_fixture;

    // The fixture exists only between init() and cleanup(); these accessors must not be used
    // outside that span.
    ViewFixture& fixture() { return *m_fixture; }
    AppServices& services() { return fixture().services(); }
    FakePasteboard& pasteboard() { return fixture().platform().pasteboard; }

    TrayFile addToTray(const QString& name, const QByteArray& contents)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        file.close();
        services().fileTray().ingest({QUrl::fromLocalFile(path)});
        // The copy goes in on a worker; sharing takes the stored file.
        QTest::qWaitFor([this] { return !services().fileTray().copying(); }, 15000);
        // The first item is surely the new file only if the tray was empty before. The test that
        // adds two files does not use the result.
        return services().fileTray().items().constFirst();
    }

    bool loadShare()
    {
        // The names are both the keys in the fixture's stores and the view's property names. A
        // misspelt one would pass an invalid value to the view without an error here.
        QVariantMap stores = fixture().stores();
        QVariantMap properties;
        for (const char* name : {"tray", "cloud", "hub", "sharing", "chrome"})
            properties.insert(QString::fromLatin1(name), stores.value(QString::fromLatin1(name)));
        return fixture().load(QStringLiteral("ShareView"), properties);
    }

    // The height comes to 506 - 32 - 36 - 58 = 380, at a width of 480.
    bool loadCompanion()
    {
        QVariantMap stores = fixture().stores();
        QVariantMap properties;
        for (const char* name : {"hub", "relay", "sharing"})
            properties.insert(QString::fromLatin1(name), stores.value(QString::fromLatin1(name)));
        // The room the panel gives the module: its 506 less the ear (32),
        // the tabs (36) and the footer (58). Both codes must show unscrolled.
        return fixture().load(QStringLiteral("CompanionView"), properties, QSize(480, 506 - 32 - 36 - 58));
    }

    // Types into the field as a user would.
    void type(const QString& field, const QString& text)
    {
        // A failed QVERIFY in this helper leaves only the helper; the failure is recorded, but the
        // calling test goes on with its next line.
        QQuickItem* input = fixture().item(field);
        QVERIFY(input);
        // Key events go to the item with active focus, which an item can only have while its
        // window is active.
        fixture().window().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&fixture().window()));
        input->forceActiveFocus();
        // The keys add to what the field already holds. toLatin1() gives 0 for a character outside
        // Latin-1, so the text should keep to plain ASCII.
        for (const QChar character : text)
            QTest::keyClick(&fixture().window(), character.toLatin1());
    }

    QList<bool> shareButtonsEnabled()
    {
        // There is one entry for each button in the tree, so comparing the list also checks how
        // many rows offer one.
        QList<bool> enabled;
        for (QQuickItem* button : itemsNamed(fixture().root(), QStringLiteral("shareButton")))
            enabled.append(button->isEnabled());
        return enabled;
    }

    // The view's picture as the screen shows it.
    QImage grab() { return fixture().window().grabWindow(); }

    // The QR codes the window shows, read as a phone's camera would.
    QStringList scannedCodes(const QString& objectName)
    {
        // An empty list for a missing or hidden code lets QTRY_COMPARE go on trying until the code
        // shows.
        QQuickItem* code = fixture().item(objectName);
        if (!code || !code->isVisible())
            return {};
        const QImage window = grab();
        // The grabbed picture is in device pixels, while items are laid out in logical ones. At a
        // ratio of 2, a code at (10, 20) that is 100 wide is cut out from (20, 40) at 200 wide.
        const qreal scale = window.devicePixelRatio();
        const QRectF area = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
        return QRDecoder::decode(
            window.copy(QRect((area.topLeft() * scale).toPoint(), (area.size() * scale).toSize())));
    }

private Q_SLOTS:
    void initTestCase() { m_service.setSecret(secret); }

    void init()
    {
        // The service outlives each test, so an answer left unused by one would otherwise go to
        // the next one's request.
        m_service.clearScripts();
        m_service.clearRequests();
        m_fixture = std::make_unique<ViewFixture>();
        services().preferences().setValue(CloudShare::baseKey, m_service.baseUrl().toString());
        services().preferences().setValue(CloudShare::secretKey, QString::fromUtf8(secret));
        services().relay().setEngine(&services().engine());
        // Each test starts with an empty tray and no links.
        services().fileTray().load();
        // Loading first brings in the files an earlier test left on disk, so that clearing takes
        // those away too.
        services().fileTray().clearAll();
        // Has to happen before a view is loaded, or the store could read the links of an earlier
        // test.
        QFile::remove(services().cloud().indexPath());
    }

    // The views and stores go here, but the web service stays, so a late request from this test
    // can still reach it during the next.
    void cleanup() { m_fixture.reset(); }

    // --- share ---

    // The tray's files show their pictures (their type's icon here) from
    // the tray's image provider, not the stand-in symbol.
    void trayRowsShowTheFilesPicture()
    {
        const TrayFile file = addToTray(QStringLiteral("a.txt"), "a");
        QVERIFY(loadShare());
        QQuickItem* row = fixture().item(QStringLiteral("shareTrayRow_") + file.id);
        QVERIFY(row);
        // The picture comes in after the row does, so it is waited for. Only then is it fair to
        // expect the symbol to be hidden.
        QTRY_VERIFY(row->findChild<QQuickItem*>(QStringLiteral("shareTrayPicture"))->property("shown").toBool());
        QVERIFY(!row->findChild<QQuickItem*>(QStringLiteral("shareTraySymbol"))->isVisible());
    }

    void sendNeedsFourCharacters()
    {
        addToTray(QStringLiteral("a.txt"), "a");
        addToTray(QStringLiteral("b.txt"), "b");
        QVERIFY(loadShare());
        QTRY_COMPARE(shareButtonsEnabled(), (QList<bool>{false, false}));
        QCOMPARE(textOf(fixture().item(QStringLiteral("shareButton"))), QStringLiteral("Send"));
        type(QStringLiteral("passwordField"), QStringLiteral("abc"));
        QCOMPARE(fixture().item(QStringLiteral("passwordField"))->property("text").toString(), QStringLiteral("abc"));
        QCOMPARE(shareButtonsEnabled(), (QList<bool>{false, false}));
        // The field keeps its "abc", so this fourth character makes "abcd" and reaches the minimum
        // length.
        type(QStringLiteral("passwordField"), QStringLiteral("d"));
        QTRY_COMPARE(shareButtonsEnabled(), (QList<bool>{true, true}));
        // Wi-Fi links need no password.
        QVERIFY(fixture().click(QStringLiteral("wifiMode")));
        // The button has the same object name in both modes; only its text tells them apart.
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("shareButton"))), QStringLiteral("Link"));
        QVERIFY(!fixture().shows(QStringLiteral("passwordField")));
    }

    // A worldwide upload to two recipients: the link, the password and the
    // recipients on the clipboard, concealed; the new link's row flashes.
    void sendCopiesTheConcealedText()
    {
        const TrayFile file = addToTray(QStringLiteral("plan.pdf"), "%PDF");
        m_service.script(uploadPath, {0, {}, 800}); // the service's own answer, a moment later
        QVERIFY(loadShare());
        type(QStringLiteral("passwordField"), QStringLiteral("hunter22"));
        type(QStringLiteral("emailsField"), QStringLiteral("ann@example.com, bob@example.com"));
        QVERIFY(fixture().click(QStringLiteral("shareButton")));
        // Busy: a progress indicator and no second upload.
        QTRY_VERIFY(fixture().shows(QStringLiteral("shareProgress")));
        // One file means one row, so the list has a single, disabled entry while the upload runs.
        QCOMPARE(shareButtonsEnabled(), QList<bool>{false});
        QTRY_COMPARE(services().cloud().links().size(), 1);
        const CloudShareResult link = services().cloud().links().constFirst();
        QCOMPARE(link.emailed, (QStringList{QStringLiteral("ann@example.com"), QStringLiteral("bob@example.com")}));
        // Read without a wait: the text must be on the pasteboard by the time the link is in the
        // store's list.
        const QString text = pasteboard().readString().value_or(QString());
        QCOMPARE(text.split(QLatin1Char('\n')),
                 (QStringList{link.url.toString(), QStringLiteral("Password: hunter22"),
                              QStringLiteral("Emailed: ann@example.com, bob@example.com")}));
        QVERIFY(pasteboard().types().contains(Pasteboard::concealedType));
        // "Copied" stands in for the address for a short while only, so it has to be looked for
        // before the address itself, which comes back below.
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("linkAddress"))), QStringLiteral("Copied"));
        QVERIFY(fixture().shows(QStringLiteral("sharedWorldwide")));
        QVERIFY(!fixture().shows(QStringLiteral("shareProgress")));
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("linkAddress"))), link.url.toString());
        Q_UNUSED(file);
    }

    void wifiLinkIsServedByTheHub()
    {
        addToTray(QStringLiteral("notes.txt"), "la la la");
        QVERIFY(loadShare());
        QVERIFY(fixture().click(QStringLiteral("wifiMode")));
        // Nothing here starts the hub by hand; loading the view must do it. The link is asked for
        // only once the view reports the hub as on.
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("hubState"))), QStringLiteral("LAN on"));
        QVERIFY(fixture().click(QStringLiteral("shareButton")));
        // The whole expression is worked out again on each try. value(0) gives an empty link while
        // the list has none, where constFirst() would not be allowed.
        QTRY_VERIFY(fixture().shows(QStringLiteral("wifiLinkRow_") + services().hub().shareLinks().value(0).id));
        const QString copied = pasteboard().readString().value_or(QString());
        QCOMPARE(copied, services().hub().shareLinks().constFirst().url.toString());
        QCOMPARE(httpGet(copied), QByteArray("la la la"));
        QCOMPARE(textOf(fixture().item(QStringLiteral("linkAddress"))), QStringLiteral("Copied"));
        // The cloud's list stays out of Wi-Fi mode.
        QVERIFY(!fixture().shows(QStringLiteral("usageLine")));
    }

    void deletingACloudLinkCallsTheService()
    {
        addToTray(QStringLiteral("a.txt"), "a");
        QVERIFY(services().cloud().acceptsPassword(QStringLiteral("hunter22")));
        // The link is made through the store and not the view, as only its deletion is under test.
        services().shareActions().share(services().fileTray().items().constFirst().id, true, QStringLiteral("hunter22"),
                                        {});
        QTRY_COMPARE(services().cloud().links().size(), 1);
        const QString id = services().cloud().links().constFirst().id;
        QVERIFY(loadShare());
        QTRY_VERIFY(fixture().shows(QStringLiteral("cloudLinkRow_") + id));
        // This pattern also fits the upload's path, so it may be set only after the upload is
        // done; earlier, the upload would take the delayed answer and the deletion would have
        // none.
        m_service.script(QStringLiteral("api/share/.*"), {0, {}, 800});
        QVERIFY(fixture().click(QStringLiteral("deleteLinkButton")));
        QTRY_VERIFY(!fixture().item(QStringLiteral("deleteLinkButton"))->isEnabled()); // busy meanwhile
        QTRY_VERIFY(services().cloud().links().isEmpty());
        // Asking for the path with the link's id leaves the upload out of the count.
        const QList<FakeWebService::Request> deletes = m_service.requests(QStringLiteral("api/share/") + id);
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.constFirst().method, QByteArray("DELETE"));
        QTRY_VERIFY(!fixture().shows(QStringLiteral("cloudLinkRow_") + id));
    }

    void refusedUploadShowsItsError()
    {
        addToTray(QStringLiteral("a.txt"), "a");
        m_service.script(uploadPath, {413, R"({"code":"file_too_large"})"});
        QVERIFY(loadShare());
        type(QStringLiteral("passwordField"), QStringLiteral("hunter22"));
        QVERIFY(fixture().click(QStringLiteral("shareButton")));
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("shareError"))),
                     QStringLiteral("File is too large for your Share plan."));
        // The line has its own room under the list, which ends above it.
        QQuickItem* list = fixture().item(QStringLiteral("shareList"));
        QQuickItem* area = fixture().item(QStringLiteral("shareErrorArea"));
        // Both edges are turned into scene coordinates, since heights measured inside different
        // items cannot be compared directly.
        QVERIFY(list->mapToScene(QPointF(0, list->height())).y() <= area->mapToScene(QPointF(0, 0)).y());
        QCOMPARE(area->mapToScene(QPointF(0, area->height())).y(), qreal(fixture().window().height()));
    }

    // A folder in the tray offers neither "Send" nor "Link" and says why.
    void folderRowsOfferNoLink_data()
    {
        QTest::addColumn<bool>("worldwide");
        QTest::newRow("worldwide") << true;
        QTest::newRow("Wi-Fi") << false;
    }

    void folderRowsOfferNoLink()
    {
        QFETCH(bool, worldwide);
        const QString folder = m_files.filePath(QStringLiteral("Holiday"));
        QVERIFY(QDir().mkpath(folder));
        services().fileTray().ingest({QUrl::fromLocalFile(folder)});
        // Waits only for the folder to be listed, not for its copy to finish; the row must refuse
        // a link in either state.
        QTRY_COMPARE(services().fileTray().items().size(), 1);
        const QString row = QStringLiteral("shareTrayRow_") + services().fileTray().items().constFirst().id;
        QVERIFY(loadShare());
        // The view opens in worldwide mode, so only the Wi-Fi row of the data has to switch.
        if (!worldwide)
            QVERIFY(fixture().click(QStringLiteral("wifiMode")));
        QTRY_VERIFY(fixture().shows(row));
        QVERIFY(!fixture().shows(QStringLiteral("shareButton")));
        QVERIFY(fixture().shows(QStringLiteral("deleteButton")));
        QVERIFY(fixture().shows(QStringLiteral("shareFolderNote")));
        QVERIFY(fixture().item(row)->property("toolTip").toString().contains(QLatin1String(".zip")));
        QCOMPARE(fixture().item(QStringLiteral("shareTraySymbol"))->property("name").toString(), QStringLiteral("folder"));
    }

    void dropsAddFilesToTheTray_data()
    {
        QTest::addColumn<bool>("worldwide");
        QTest::newRow("worldwide") << true;
        QTest::newRow("Wi-Fi") << false;
    }

    void dropsAddFilesToTheTray()
    {
        QFETCH(bool, worldwide);
        QVERIFY(loadShare());
        if (!worldwide)
            QVERIFY(fixture().click(QStringLiteral("wifiMode")));
        QTRY_VERIFY(fixture().shows(QStringLiteral("shareEmpty")));
        const QString path = m_files.filePath(QStringLiteral("dropped.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("png") == 3);
        file.close();
        // The drop lands on the view as a whole and not on a row, since the tray is still empty.
        QVERIFY(fixture().dropFiles(fixture().item(QStringLiteral("shareView")), {QUrl::fromLocalFile(path)}));
        QTRY_COMPARE(services().fileTray().items().size(), 1);
        // Checked after the file has reached the tray, so the flag must outlast the drop itself.
        QVERIFY(services().chrome().fileDragActive());
        QTRY_VERIFY(fixture().shows(QStringLiteral("shareTrayRow_") + services().fileTray().items().constFirst().id));
        QVERIFY(!fixture().shows(QStringLiteral("shareEmpty")));
    }

    // --- companion ---

    void companionGoesLiveWithAScannableCode()
    {
        // The delayed answer keeps the session pending while the starting state is checked: the
        // progress shows and the link cannot be copied yet.
        m_service.script(QStringLiteral("api/companion/session"), {0, {}, 1500});
        QVERIFY(loadCompanion());
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("companionStatus"))), QStringLiteral("Starting…"));
        QVERIFY(fixture().shows(QStringLiteral("codeProgress")));
        QVERIFY(!fixture().item(QStringLiteral("copyLink"))->isEnabled());
        // The hub may be up already; if not, it gets up to 15 seconds. Its start does not depend
        // on the relay's answer.
        QVERIFY(services().hub().isRunning() || QTest::qWaitFor([&] { return services().hub().isRunning(); }, 15000));

        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("companionStatus"))), QStringLiteral("Live worldwide"));
        // publicURL() is an optional and is read through here unchecked, which is allowed only
        // because the status has already gone live.
        const QString publicURL = services().relay().publicURL()->toString();
        QTRY_VERIFY(fixture().shows(QStringLiteral("publicCode")));
        QVERIFY(!fixture().shows(QStringLiteral("codeProgress")));
        // The code is decoded from the window's own pixels, so a code that is cut off, covered or
        // drawn too small fails here even if its property holds the right address.
        QCOMPARE(scannedCodes(QStringLiteral("publicCode")), QStringList{publicURL});
        QCOMPARE(textOf(fixture().item(QStringLiteral("publicAddress"))), publicURL);
        // The same network's address carries the pairing key, in words and as a code.
        const QString phoneURL = services().hub().phoneURL().value_or(QString());
        // The key follows the "#", the part of an address that a browser does not send to the
        // server.
        QVERIFY(phoneURL.contains(QStringLiteral("#k=") + services().hub().pairingKey()));
        QCOMPARE(textOf(fixture().item(QStringLiteral("wifiAddress"))), QStringLiteral("Same Wi‑Fi: ") + phoneURL);
        QTRY_COMPARE(scannedCodes(QStringLiteral("wifiCode")), QStringList{phoneURL});
    }

    void companionWithoutSecretIsOffline()
    {
        // Must come before the view is loaded, since showing it is what makes the relay look for
        // its settings.
        services().preferences().remove(CloudShare::secretKey);
        QVERIFY(loadCompanion());
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("companionStatus"))), QStringLiteral("Offline"));
        QTRY_COMPARE(services().relay().lastError(), std::optional<QString>(CompanionRelay::notConfiguredText));
        // The connect form says what is missing; the line under the codes does not repeat it.
        QVERIFY(fixture().shows(QStringLiteral("serviceConnectForm")));
        QVERIFY(!fixture().shows(QStringLiteral("companionError")));
        // Nothing is under way, so nothing spins.
        QVERIFY(!fixture().shows(QStringLiteral("codeProgress")));
        QVERIFY(fixture().shows(QStringLiteral("codeSymbol")));
        QVERIFY(!fixture().item(QStringLiteral("copyLink"))->isEnabled());
        // No session asked for (the last test's relay may still be saying goodbye).
        QVERIFY(m_service.requests(QStringLiteral("api/companion/session")).isEmpty());
    }

    // Offline, the view shows a spinner only while the relay is trying
    // again, and goes live without being opened again.
    void companionOfflineTriesAgain()
    {
        // Answers for the same path are used in the order they are scripted: the first request is
        // refused, and the next gets the service's own answer after a delay.
        m_service.script(QStringLiteral("api/companion/session"), {503, R"({"error":"Relay is resting"})"});
        m_service.script(QStringLiteral("api/companion/session"), {0, {}, 5000});
        QVERIFY(loadCompanion());
        // Only the start of the text is compared, as the relay may be resting or already trying
        // again at this point. The check below holds in both cases, because it ties the spinner to
        // the relay's own state.
        QTRY_VERIFY(textOf(fixture().item(QStringLiteral("companionStatus"))).startsWith(QLatin1String("Offline")));
        QCOMPARE(fixture().shows(QStringLiteral("codeProgress")), services().relay().trying());
        services().relay().retryNow(); // as when the network comes back
        // The second answer's delay keeps this attempt open, so the text can be seen before the
        // view goes live.
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("companionStatus"))),
                     QStringLiteral("Offline · trying again…"));
        QVERIFY(fixture().shows(QStringLiteral("codeProgress")));
        QTRY_COMPARE(textOf(fixture().item(QStringLiteral("companionStatus"))), QStringLiteral("Live worldwide"));
        QVERIFY(!fixture().shows(QStringLiteral("codeProgress")));
        QTRY_VERIFY(fixture().shows(QStringLiteral("publicCode")));
    }

    // Each press ends its own "Copied": after two quick presses the label
    // returns 1.2 s after the first, before the second's time is up.
    void copyLinkFlashEndsAfterTheFirstPress()
    {
        QVERIFY(loadCompanion());
        // The button is enabled only once there is a public address, so this waits for the relay
        // to go live.
        QTRY_VERIFY(fixture().item(QStringLiteral("copyLink"))->isEnabled());
        QQuickItem* button = fixture().item(QStringLiteral("copyLink"));
        QElapsedTimer clock;
        QVERIFY(fixture().click(button));
        clock.start();
        QCOMPARE(textOf(button), QStringLiteral("Copied"));
        QCOMPARE(pasteboard().readString(), std::optional<QString>(services().relay().publicURL()->toString()));
        QTest::qWait(600);
        QVERIFY(fixture().click(button));
        const qint64 second = clock.elapsed();
        // A slow machine could make the second press after the first label has ended; the timing
        // below would then prove nothing.
        QVERIFY2(second < 1200, "the second press came too late to overlap the first");
        QCOMPARE(textOf(button), QStringLiteral("Copied"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(button), QStringLiteral("Copy link"), 15000);
        const qint64 back = clock.elapsed();
        // With the second press at about 600 ms, the label must return from 1200 ms on and before
        // about 1800 ms. If that press started the time over, the label would return at 1800 ms or
        // later and fail the upper bound.
        QVERIFY2(back >= 1200 && back < second + 1200, qPrintable(QStringLiteral("back after %1 ms").arg(back)));
    }
};

int main(int argc, char** argv)
{
    // Declared first, so it is in place before the application and the stores look for their
    // folders, and is taken down after them.
    IsolatedHome home;
    // The software renderer, so the window's picture can be read back.
    qputenv("QT_QUICK_BACKEND", "software");
    // The backend must be set before this point, because Qt Quick chooses it once, when it first
    // sets up its scene graph.
    TestApplication app(argc, argv);
    // Declared after the application, so the test object, with its web service and any fixture
    // left, is destroyed while the application still exists.
    ShareViewTests test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "ShareViewTests.moc"
