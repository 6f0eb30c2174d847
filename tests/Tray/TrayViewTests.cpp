/*
 * Drives the files view as a user would, with drag events, clicks and menu picks, and checks the
 * result both in the scene and in the store, clipboard, workspace and chrome behind it. Before a
 * test, init() empties the support folder and builds a new fixture; the helpers then reach the
 * stores and fakes through that fixture. Files come from a separate temporary folder, and the tray
 * makes its own copies on a worker, so a test has to wait for the copying to end before it relies
 * on a stored copy. Most tests fill the tray first and load the view afterwards; rows are then
 * waited for.
 */
#include "Foundation/ImageSources.h"
#include "Foundation/Paths.h"
#include "Hub/LocalHub.h"
#include "Share/ShareActions.h"
#include "Tray/FileTrayStore.h"
#include "Audio/MixerEngine.h"
#include "UI/IslandChrome.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QMimeData>
#include <QQmlProperty>

namespace {

// A missing item reads as an empty string instead of crashing, so a QTRY_COMPARE on it can go on
// polling until the item exists.
QString text(QQuickItem* item)
{
    return item ? QQmlProperty::read(item, QStringLiteral("text")).toString() : QString();
}

} // namespace

// The files view on the real tray store over fake platform services.
class TrayViewTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewFixture> m_fixture;
    // Lives as long as the test object, so its files stay from one test to the next. Names may
    // repeat (a.txt is used by two data rows) because opening for writing truncates the old file.
    QTemporaryDir m_outside;

    // This and the two accessors below dereference m_fixture, so they may be used only between
    // init() and cleanup().
    ViewFixture& fixture() { return *m_fixture; }
    FakePlatform& platform() { return fixture().platform(); }
    FileTrayStore& tray() { return fixture().services().fileTray(); }

    // Loads the files view alone, with the three stores it takes as properties and no island
    // around it. A module change therefore shows only in the chrome's state here; a test that must
    // see the next view uses loadRoot().
    bool loadView()
    {
        const QVariantMap stores = fixture().stores();
        return fixture().load(QStringLiteral("FileTrayView"),
                              {{QStringLiteral("tray"), stores.value(QStringLiteral("tray"))},
                               {QStringLiteral("chrome"), stores.value(QStringLiteral("chrome"))},
                               {QStringLiteral("sharing"), stores.value(QStringLiteral("sharing"))}});
    }

    // Creates the file as well as naming it. It is flushed and closed when `file` goes out of
    // scope, so the address returned already leads to complete contents, such as "contents of
    // a.txt".
    QUrl outsideFile(const QString& name)
    {
        QFile file(m_outside.filePath(name));
        // QVERIFY cannot stand in a function that returns a value, so a failed write ends the
        // whole run here.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(name));
        file.write("contents of " + name.toUtf8());
        return QUrl::fromLocalFile(file.fileName());
    }

    // The tray's newest file, put in through the store.
    TrayFile addFile(const QString& name)
    {
        // The order matters: first() needs a list that is not empty, and callers use the stored
        // copy straight away. The wait also runs the event loop, through which the worker's result
        // can arrive.
        tray().ingest({outsideFile(name)});
        QTest::qWaitFor([this] { return !tray().copying(); }, 15000); // copied in on a worker
        return tray().items().first();
    }

    // Opens the row's menu with a right click and picks `entry`.
    void pick(const TrayFile& file, const QString& entry)
    {
        // A failed pick marks the test as failed but returns only from this helper; the caller's
        // next lines still run.
        QVERIFY(fixture().pick(QStringLiteral("trayRow_") + file.id, entry));
    }

private Q_SLOTS:
    void init()
    {
        // The folder has to go before the fixture is built, or the new stores could start with
        // files that an earlier test left there.
        QDir(Paths::supportFolder()).removeRecursively();
        m_fixture = std::make_unique<ViewFixture>();
    }

    // Ends the stores here, so that the next init() doesn't remove the folder while they are still
    // working in it.
    void cleanup() { m_fixture.reset(); }

    // A drag with files over the empty tray says where they will go; the
    // drop replaces the drop zone by the header and rows. Only file
    // addresses are taken.
    void dropsOnTheEmptyTray_data()
    {
        QTest::addColumn<QStringList>("addresses"); // names of local files, or web addresses
        QTest::addColumn<int>("filesKept");
        QTest::newRow("two files") << QStringList{"a.txt", "b.pdf"} << 2;
        // The mixed row shows that addresses are judged one by one: the web address is left out
        // and the drag is still taken for a.txt.
        QTest::newRow("a file and a web address") << QStringList{"a.txt", "https://example.com/b.txt"} << 1;
        QTest::newRow("web addresses only") << QStringList{"https://example.com/b.txt"} << 0;
    }

    void dropsOnTheEmptyTray()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, filesKept);
        QVERIFY(loadView());
        QList<QUrl> urls;
        // Anything that doesn't start with "https:" is a local name, and its file is created at
        // this point.
        for (const QString& address : addresses)
            urls << (address.startsWith(QLatin1String("https:")) ? QUrl(address) : outsideFile(address));
        QQuickItem* zone = fixture().item(QStringLiteral("trayDropZone"));
        QVERIFY(fixture().shows(QStringLiteral("trayDropZone")));
        QVERIFY(!fixture().shows(QStringLiteral("trayHeader")));

        QMimeData data;
        data.setUrls(urls);
        const QPoint at(fixture().root()->width() / 2, fixture().root()->height() / 2);
        // Enter, move and drop are sent in the order a real drag produces them. The events keep
        // only a pointer to the data, so `data` has to outlive all three.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&fixture().window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&fixture().window(), &move);
        // One usable file is enough for the view to offer itself: 2 and 1 give true, 0 gives
        // false. Everything below is compared with this one flag.
        const bool targeted = filesKept > 0;
        QCOMPARE(QQmlProperty::read(zone, QStringLiteral("title")).toString(),
                 targeted ? QStringLiteral("Drop to keep") : QStringLiteral("Drop files here"));
        QCOMPARE(fixture().shows(QStringLiteral("trayDropOutline")), targeted);
        // The chrome has to learn of the drag too, and only of one that the tray would take.
        QCOMPARE(fixture().services().chrome().fileDragActive(), targeted);

        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&fixture().window(), &drop);
        // A refused drop must stay unaccepted, so that the source of the drag knows nothing was
        // taken.
        QCOMPARE(drop.isAccepted(), targeted);
        // Compared without waiting: the store has to list the files during the drop itself, even
        // if their copies are still being made.
        QCOMPARE(tray().items().size(), filesKept);
        QCOMPARE(fixture().shows(QStringLiteral("trayDropZone")), !targeted);
        QCOMPARE(fixture().shows(QStringLiteral("trayHeader")), targeted);
        QVERIFY(!fixture().shows(QStringLiteral("trayDropOutline")));
        // The row is waited for, because the list may create it only after the drop has returned.
        if (targeted)
            QTRY_VERIFY(fixture().shows(QStringLiteral("trayRow_") + tray().items().first().id));
    }

    // A click opens the file with its default application; once the copy
    // is gone it opens nothing, and copying it still says "Copied" but
    // leaves the clipboard alone.
    void aFileWhoseCopyIsGoneOpensNothingButFlashes()
    {
        const TrayFile file = addFile(QStringLiteral("notes.txt"));
        QVERIFY(loadView());
        const QString row = QStringLiteral("trayRow_") + file.id;
        QTRY_VERIFY(fixture().shows(row));
        QVERIFY(fixture().click(row));
        // The address is that of the tray's own copy, not of the file in m_outside it was made
        // from.
        const QString address = QUrl::fromLocalFile(tray().storedPath(file)).toString();
        QCOMPARE(platform().workspace.opened, QStringList{address});

        // Removes the copy behind the store's back, so the row stays and points at nothing.
        QFile::remove(tray().storedPath(file));
        // Taken after the first click, as the base for showing that the failed copy writes
        // nothing.
        const int clipboardChanges = platform().pasteboard.changeCount();
        QVERIFY(fixture().click(row));
        pick(file, QStringLiteral("trayMenuCopy"));
        QTRY_COMPARE(text(fixture().item(QStringLiteral("traySubtitle"))), QStringLiteral("Copied"));
        // Still the single address from the first click. Waiting for "Copied" has run the event
        // loop since the second click, so a late opening would be noticed too.
        QCOMPARE(platform().workspace.opened, QStringList{address});
        QCOMPARE(platform().pasteboard.changeCount(), clipboardChanges);
        // The message goes away by itself and the usual hint comes back.
        QTRY_COMPARE(text(fixture().item(QStringLiteral("traySubtitle"))), QStringLiteral("Click to open"));
    }

    // "Share link" copies a Wi-Fi link and turns to the share module; with
    // no hub listening it changes neither the clipboard nor the module.
    void shareLinkNeedsTheHub()
    {
        const TrayFile file = addFile(QStringLiteral("song.mp3"));
        // Starts from Files, so that a turn to Share, or its absence, can be told.
        fixture().services().chrome().setActiveModule(IslandModule::Files);
        QVERIFY(loadView());
        QTRY_VERIFY(fixture().shows(QStringLiteral("trayRow_") + file.id));
        const int clipboardChanges = platform().pasteboard.changeCount();
        pick(file, QStringLiteral("trayMenuShare"));
        QCOMPARE(platform().pasteboard.changeCount(), clipboardChanges);
        QCOMPARE(fixture().services().chrome().activeModule(), IslandModule::Files);

        LocalHub& hub = fixture().services().hub();
        hub.start();
        // The hub may take a moment to listen, and a link asked for before that would be refused
        // as in the first half of the test.
        QTRY_VERIFY(hub.isRunning());
        pick(file, QStringLiteral("trayMenuShare"));
        QCOMPARE(hub.shareLinks().size(), 1);
        QCOMPARE(platform().pasteboard.readString(), std::optional<QString>(hub.shareLinks().first().url.toString()));
        QCOMPARE(fixture().services().chrome().activeModule(), IslandModule::Share);
        hub.stop();
    }

    // "Share link" turns the open island to the share module in Wi-Fi mode,
    // where the new link stands out and reads "Copied".
    void shareLinkShowsTheNewLinkInWifiMode()
    {
        // Its link gives the view a second row, without which "only the new one stands out" could
        // not be checked.
        const TrayFile older = addFile(QStringLiteral("older.txt"));
        const TrayFile file = addFile(QStringLiteral("song.mp3"));
        LocalHub& hub = fixture().services().hub();
        hub.start();
        QTRY_VERIFY(hub.isRunning());
        QVERIFY(fixture().services().shareActions().shareWifiLink(older.id));
        // Takes the older link off the pending mark, so that only the link made from the menu is
        // left for the share view to point out.
        QVERIFY(!fixture().services().shareActions().takeLinkToShow().isEmpty());
        fixture().services().chrome().setActiveModule(IslandModule::Files);
        fixture().services().chrome().setExpanded(true);
        // The whole island is loaded here, because the share view has to replace the files view on
        // screen.
        QVERIFY(fixture().loadRoot());
        QTRY_VERIFY(fixture().shows(QStringLiteral("trayRow_") + file.id));
        pick(file, QStringLiteral("trayMenuShare"));
        QTRY_VERIFY(fixture().shows(QStringLiteral("shareView")));
        QCOMPARE(hub.shareLinks().size(), 2);
        // New links go to the front: the first is for song.mp3, the last for older.txt.
        const QString made = hub.shareLinks().constFirst().id;
        const QString row = QStringLiteral("wifiLinkRow_") + made;
        QTRY_VERIFY(fixture().shows(row));
        QCOMPARE(fixture().item(QStringLiteral("shareView"))->property("worldwide").toBool(), false);
        QVERIFY(fixture().item(row)->property("highlighted").toBool());
        QVERIFY(!fixture().item(QStringLiteral("wifiLinkRow_") + hub.shareLinks().constLast().id)
                     ->property("highlighted")
                     .toBool());
        QCOMPARE(text(fixture().item(row)->findChild<QQuickItem*>(QStringLiteral("linkAddress"))),
                 QStringLiteral("Copied"));
        // Showing the link uses up the pending mark, so a later visit to the module would not
        // highlight it again.
        QVERIFY(fixture().services().shareActions().linkToShow().isEmpty());
        hub.stop();
    }

    // A folder's menu has no "Share link".
    void folderMenuHasNoShareLink()
    {
        const QString folder = m_outside.filePath(QStringLiteral("Album"));
        QVERIFY(QDir().mkpath(folder));
        tray().ingest({QUrl::fromLocalFile(folder)});
        QTRY_COMPARE(tray().items().size(), 1);
        const TrayFile file = tray().items().constFirst();
        QVERIFY(loadView());
        QTRY_VERIFY(fixture().shows(QStringLiteral("trayRow_") + file.id));
        // Clicks directly instead of using pick(), because the menu has to stay open to be looked
        // at.
        QVERIFY(fixture().click(fixture().item(QStringLiteral("trayRow_") + file.id), Qt::RightButton));
        // Waiting for an entry that must be there proves the menu is open; on a closed menu the
        // next check would pass for nothing.
        QTRY_VERIFY(fixture().shows(QStringLiteral("trayMenuOpen")));
        QVERIFY(!fixture().shows(QStringLiteral("trayMenuShare")));
    }

    // Rows show the file's icon until its thumbnail arrives; a file with no
    // thumbnail keeps the icon.
    void aFileWithoutThumbnailKeepsItsIcon()
    {
        tray().ingest({outsideFile(QStringLiteral("plain.txt")), outsideFile(QStringLiteral("report.pdf"))});
        QTRY_VERIFY(!tray().copying());
        // Files taken in together keep their order, so plain.txt is at 0 and report.pdf at 1.
        const TrayFile plain = tray().items().at(0);
        const TrayFile report = tray().items().at(1);
        QVERIFY(loadView());
        // Looks the row up anew on each call and gives an empty address while it is missing, which
        // lets the checks below poll until it exists.
        const auto iconOf = [&](const TrayFile& file) {
            QQuickItem* row = fixture().item(QStringLiteral("trayRow_") + file.id);
            QQuickItem* icon = row ? row->findChild<QQuickItem*>(QStringLiteral("trayIcon")) : nullptr;
            return icon ? QQmlProperty::read(icon, QStringLiteral("source")).toUrl() : QUrl();
        };
        // Before a thumbnail arrives the address is built from the id alone, so a changed address
        // is the sign that one came.
        const QUrl iconAddress = ImageSources::url(ImageSources::trayThumbnail, plain.id);
        QTRY_COMPARE(iconOf(plain), iconAddress);

        QImage picture(80, 80, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        // The answers go out in the order of the files, so the null image belongs to plain.txt.
        // Swapping these two lines would give the picture to the wrong file.
        platform().thumbnailer.answer(QImage()); // plain.txt: none can be made
        platform().thumbnailer.answer(picture); // report.pdf
        // The report's change is awaited first. The answer for plain.txt was given before it, so
        // the checks that plain.txt kept its icon are not made too early.
        QTRY_VERIFY(iconOf(report) != ImageSources::url(ImageSources::trayThumbnail, report.id));
        QTRY_VERIFY(tray().thumbnails().contains(report.id));
        QCOMPARE(iconOf(plain), iconAddress);
        QVERIFY(!tray().thumbnails().contains(plain.id));
    }
};

TESSERMOOR_TEST_MAIN(TrayViewTests)
#include "TrayViewTests.moc"
