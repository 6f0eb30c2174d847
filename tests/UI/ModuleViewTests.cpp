/*
 * Drives four QML views with clicks, keys, pointer moves and menu picks, then checks what the
 * views show, what the stores hold and what the fake platform recorded. A test usually puts files
 * on disk or values in the fakes, loads one view with its store as a property, and finds items by
 * object name. Input then travels from view to store to fake, and changes come back through the
 * store to the view. Such changes may need the event loop, so a QTRY check waits for one sign of
 * them before plain checks read the rest. The support folder and the fixture are renewed before
 * each test function and data row, so no state passes between them.
 */
#include "Clipboard/ClipboardStore.h"
#include "Foundation/Paths.h"
#include "Media/NowPlayingStore.h"
#include "Alerts/NotchInboxStore.h"
#include "Plugins/PluginStore.h"
#include "UI/IslandChrome.h"
#include "platform/SystemNotifications.h"
#include "support/ReplaceCounter.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlProperty>
#include <QSignalSpy>

namespace {

// QQmlProperty also reads properties declared in QML. A null object gives an invalid QVariant,
// which turns into an empty string or false, so a missing item fails a comparison with a non-empty
// text instead of crashing the run.
QVariant qmlValue(QObject* object, const char* name)
{
    return object ? QQmlProperty::read(object, QString::fromLatin1(name)) : QVariant();
}

// A failed check in here leaves this helper but not the test that called it; the failure is still
// recorded. An existing file is replaced, while a missing folder is not created, so the folder has
// to be there already.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // The destructor closes the file on return, so the bytes are flushed before a store gets to
    // read them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Builds a history entry as the store would load it from history.json. The same preview text
// doubles as the link for a Url entry, and the text field is left for the caller to set, as
// loadKeyboardHistory() does.
ClipboardItem clipboardEntry(const QString& id, ClipboardItem::Kind kind, const QString& preview)
{
    ClipboardItem item{id, kind, preview, {}, {}, {}, QDateTime::currentDateTimeUtc()};
    // The name comes from the id, so entry "A" refers to "A.png". clipboardRows() saves its
    // picture under that name, or leaves it out to test a lost picture.
    if (kind == ClipboardItem::Kind::Image)
        item.imageFileName = id + QStringLiteral(".png");
    if (kind == ClipboardItem::Kind::Url)
        item.urlString = preview;
    return item;
}

// A plugin file: these fields, and one more when `key` is given.
QByteArray pluginJson(const char* name, const char* symbol, const char* action, const char* key = nullptr,
                      const char* value = nullptr)
{
    QJsonObject object{{"name", name}, {"symbol", symbol}, {"action", action}};
    // An empty value still adds the key: "command" with "" gives {"command":""}, which is a
    // different case from a plugin with no command at all.
    if (key)
        object.insert(QLatin1String(key), QString::fromUtf8(value));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// The clipboard, media, alerts and plugins views on the real stores over
// fake platform services.
class ModuleViewTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewFixture> m_fixture;
    // Usable only between init() and cleanup(), when m_fixture is set. platform() goes through it
    // too, so recorded calls and change counts belong to the current data row.
    ViewFixture& fixture() { return *m_fixture; }
    FakePlatform& platform() { return fixture().platform(); }

    // Moves the pointer over an item, as a user's pointer would arrive.
    void hover(const QString& objectName)
    {
        QQuickItem* item = fixture().item(objectName);
        QVERIFY2(item, qPrintable(objectName));
        // The centre is mapped to scene coordinates, which are the window coordinates QTest
        // expects. A row of 300 by 40 at (0, 100) gives (150, 120).
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        // Two moves to different points give a real change of position even if the pointer already
        // rested on the target. With the centre at (150, 120), the pointer goes to (150, 116)
        // first.
        QTest::mouseMove(&fixture().window(), at - QPoint(0, 4));
        QTest::mouseMove(&fixture().window(), at);
    }

    // Opens `row`'s menu with a right click and picks `entry`.
    void pick(const QString& row, const QString& entry) { QVERIFY(fixture().pick(row, entry)); }

    // Returns the result instead of checking it, since QVERIFY ends the function it stands in.
    // Callers wrap the call in QVERIFY, so a view that fails to load ends the test itself.
    bool loadMedia()
    {
        return fixture().load(
            QStringLiteral("MediaView"),
            {{QStringLiteral("nowPlaying"), QVariant::fromValue<QObject*>(&fixture().services().nowPlaying())}});
    }

    // May be called again within a test to show the view anew over the same store, which
    // openingMarksEverythingReadInOneWrite() relies on.
    bool loadInbox()
    {
        return fixture().load(
            QStringLiteral("NotchInboxView"),
            {{QStringLiteral("inbox"), QVariant::fromValue<QObject*>(&fixture().services().inbox())}});
    }

    // This view takes two objects, the plugin store and the engine. Both come from the same
    // services, so a click acts on the chrome, shell and workspace that the test inspects.
    bool loadPlugins()
    {
        AppServices& services = fixture().services();
        return fixture().load(QStringLiteral("PluginsView"),
                              {{QStringLiteral("plugins"), QVariant::fromValue<QObject*>(&services.plugins())},
                               {QStringLiteral("engine"), QVariant::fromValue<QObject*>(&services.engine())}});
    }

    // Writes a file into the plugin folder.
    void writePlugin(const QString& fileName, const QByteArray& json)
    {
        writeFile(Paths::storeFolder(QStringLiteral("Plugins")) + QLatin1Char('/') + fileName, json);
    }

    // The symbol a button shows.
    QString symbolOf(const QString& button)
    {
        // The symbol name sits on the button's contentItem, not on the button. A missing button
        // gives an empty string, so QTRY checks can poll this before the view is ready.
        QQuickItem* item = fixture().item(button);
        return item ? qmlValue(item->property("contentItem").value<QObject*>(), "name").toString() : QString();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and, for data-driven tests, before each data
    // row.
    void init()
    {
        // The folder goes before the new fixture is made, so its services cannot pick up files
        // left by the previous test.
        QDir(Paths::supportFolder()).removeRecursively();
        m_fixture = std::make_unique<ViewFixture>();
    }

    // Runs after a failed check too. Destroying the fixture here means no store is still alive
    // when the next init() deletes the folder beneath it.
    void cleanup() { m_fixture.reset(); }

    // --- clipboard ---

    void clipboardRows_data()
    {
        QTest::addColumn<int>("kind"); // -1: an empty history
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("pictureKept");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("symbol"); // empty: the picture shows
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // Counts both entries, so 2 means that nothing was removed, 1 that "A" went and "B"
        // stayed, and 0 is the empty history.
        QTest::addColumn<int>("rowsLeft");
        // How far the pasteboard's change count moves during the action, so it also catches a copy
        // made twice or one made by merely looking.
        QTest::addColumn<int>("writes");
        const int text = int(ClipboardItem::Kind::Text);
        const int url = int(ClipboardItem::Kind::Url);
        const int image = int(ClipboardItem::Kind::Image);
        // "look" matches no branch in clipboardRows(), so such a row checks the view as it first
        // appears.
        QTest::newRow("empty history") << -1 << "" << false << "look"
                                       << ""
                                       << ""
                                       << "" << 0 << 0;
        // A preview of nothing but white space gets the title "Empty", while the entry itself
        // stays in the list.
        QTest::newRow("blank text") << text << "  \n " << false << "look"
                                    << "doc.on.doc"
                                    << "Empty"
                                    << "Text" << 2 << 0;
        // A click copies the entry once and turns the subtitle into "Copied"; the entry is kept,
        // so two rows remain.
        QTest::newRow("link clicked") << url << "https://example.org/a" << false << "click"
                                      << "link"
                                      << "https://example.org/a"
                                      << "Copied" << 2 << 1;
        QTest::newRow("picture") << image << "" << true << "look"
                                 << ""
                                 << "Image"
                                 << "Image" << 2 << 0;
        // The entry names A.png but no such file is written, so the "photo" symbol stands in for
        // it. The click must still count as one copy.
        QTest::newRow("picture gone, clicked") << image << "" << false << "click"
                                               << "photo"
                                               << "Image"
                                               << "Copied" << 2 << 1;
        // Once "A" is removed there is no row left to inspect, so the symbol, title and subtitle
        // columns stay empty and go unread.
        QTest::newRow("remove button") << text << "Secret" << false << "remove"
                                       << ""
                                       << ""
                                       << "" << 1 << 0;
        QTest::newRow("menu copy") << text << "Hello" << false << "menuCopy"
                                   << "doc.on.doc"
                                   << "Hello"
                                   << "Copied" << 2 << 1;
        QTest::newRow("menu remove") << text << "Hello" << false << "menuRemove"
                                     << ""
                                     << ""
                                     << "" << 1 << 0;
    }

    void clipboardRows()
    {
        QFETCH(int, kind);
        QFETCH(QString, preview);
        QFETCH(bool, pictureKept);
        QFETCH(QString, action);
        QFETCH(QString, symbol);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(int, rowsLeft);
        QFETCH(int, writes);
        // The entry under test ("A") above an older one ("B").
        QJsonArray history;
        // A kind of -1 leaves the array empty, so a valid history file with no entries is written
        // rather than none at all.
        if (kind >= 0) {
            const ClipboardItem entry = clipboardEntry(QStringLiteral("A"), ClipboardItem::Kind(kind), preview);
            history << entry.toJson()
                    << clipboardEntry(QStringLiteral("B"), ClipboardItem::Kind::Text, QStringLiteral("Older")).toJson();
            // The picture has to be on disk before the view loads, or the row would show the
            // symbol as in the "picture gone" case.
            if (pictureKept) {
                QImage picture(20, 20, QImage::Format_RGB32);
                picture.fill(Qt::green);
                QVERIFY(picture.save(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/A.png")));
            }
        }
        // Written before start(), because the fixture made in init() already holds the store and
        // the file is what it has to load.
        writeFile(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"),
                  QJsonDocument(history).toJson());
        ClipboardStore& clipboard = fixture().services().clipboard();
        clipboard.start();
        QVERIFY(fixture().load(QStringLiteral("ClipboardView"),
                               {{QStringLiteral("clipboard"), QVariant::fromValue<QObject*>(&clipboard)}}));
        // Taken after loading, so the difference later covers the action alone.
        const qint64 changesBefore = platform().pasteboard.changeCount();
        const QString row = QStringLiteral("clipboardRow_A");

        if (action == QLatin1String("click")) {
            QVERIFY(fixture().click(row));
        } else if (action == QLatin1String("remove")) {
            // The button is reached by hovering, as a user would. Clicking before it shows could
            // miss it, hence the wait in between.
            hover(row);
            QTRY_VERIFY(fixture().shows(QStringLiteral("clipboardRemove")));
            QVERIFY(fixture().click(QStringLiteral("clipboardRemove")));
        } else if (action == QLatin1String("menuCopy")) {
            pick(row, QStringLiteral("clipboardMenuCopy"));
        } else if (action == QLatin1String("menuRemove")) {
            pick(row, QStringLiteral("clipboardMenuRemove"));
        }

        // Waiting for the count lets a removal go through first. For "look" and copy rows it holds
        // at once, and the checks of the subtitle below do their own waiting.
        QTRY_COMPARE(clipboard.items().size(), rowsLeft);
        QCOMPARE(platform().pasteboard.changeCount() - changesBefore, qint64(writes));
        // The empty block and the header with its clear button exclude each other: with one entry
        // left the header stays, with none the empty block replaces it.
        QCOMPARE(fixture().shows(QStringLiteral("clipboardEmpty")), rowsLeft == 0);
        QCOMPARE(fixture().shows(QStringLiteral("clipboardHeader")), rowsLeft > 0);
        QCOMPARE(fixture().shows(QStringLiteral("clipboardClear")), rowsLeft > 0);
        if (rowsLeft < 2) {
            // The row's item may outlast its entry in the store for a moment, so its end is waited
            // for.
            QTRY_VERIFY(!fixture().item(row));
            // With one entry left "B" must still have a row, which shows that the right one was
            // removed. With an empty history neither row may exist.
            QCOMPARE(rowsLeft > 0, fixture().item(QStringLiteral("clipboardRow_B")) != nullptr);
            return;
        }
        QQuickItem* shown = fixture().item(row);
        QVERIFY(shown);
        // Searches inside row "A", since row "B" holds children with the same object names.
        const auto child = [shown](const char* name) { return shown->findChild<QQuickItem*>(QLatin1String(name)); };
        // Waits, as the picture may finish loading after the row appears. Symbol and picture are
        // alternatives: an empty expected symbol means the picture must be the one shown.
        QTRY_COMPARE(child("clipboardSymbol")->isVisible(), !symbol.isEmpty());
        QCOMPARE(child("clipboardPicture")->property("shown").toBool(), symbol.isEmpty());
        if (!symbol.isEmpty())
            QCOMPARE(qmlValue(child("clipboardSymbol"), "name").toString(), symbol);
        QCOMPARE(qmlValue(child("clipboardTitle"), "text").toString(), title);
        // Waited for because a copy changes this text from the kind, such as "Link" or "Text", to
        // "Copied".
        QTRY_COMPARE(qmlValue(child("clipboardSubtitle"), "text").toString(), subtitle);
    }

    void clipboardClearEmptiesTheHistory()
    {
        // The entry is not pinned; pinFromTheMenuKeepsTheRowOnTop() covers the pinned kind, which
        // the clear button leaves alone.
        QJsonArray history{
            clipboardEntry(QStringLiteral("A"), ClipboardItem::Kind::Text, QStringLiteral("a")).toJson()};
        writeFile(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"),
                  QJsonDocument(history).toJson());
        ClipboardStore& clipboard = fixture().services().clipboard();
        clipboard.start();
        QVERIFY(fixture().load(QStringLiteral("ClipboardView"),
                               {{QStringLiteral("clipboard"), QVariant::fromValue<QObject*>(&clipboard)}}));
        QVERIFY(fixture().click(QStringLiteral("clipboardClear")));
        QTRY_VERIFY(fixture().shows(QStringLiteral("clipboardEmpty")));
        QVERIFY(clipboard.items().isEmpty());
    }

    // The history "Alpha one", "Beta two", "Gamma one" (newest first) in the
    // view, the keyboard on it.
    ClipboardStore& loadKeyboardHistory()
    {
        QJsonArray history;
        for (const char* text : {"Alpha one", "Beta two", "Gamma one"}) {
            // The first letter becomes the id, giving "A", "B" and "G". The expected row lists and
            // the check of copiedItemID() both depend on the three texts starting with different
            // letters.
            ClipboardItem entry
                = clipboardEntry(QString::fromLatin1(text).left(1), ClipboardItem::Kind::Text, QLatin1String(text));
            // clipboardEntry() fills in the preview but not the text, and the keyboard tests read
            // the copied text back from the pasteboard.
            entry.text = entry.preview;
            history << entry.toJson();
        }
        writeFile(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"),
                  QJsonDocument(history).toJson());
        ClipboardStore& clipboard = fixture().services().clipboard();
        clipboard.start();
        // QVERIFY and QTRY_VERIFY end with a plain return, which does not compile in a function
        // that returns a reference. The lambda returns nothing, so they work there, but a failure
        // leaves just the lambda.
        [&] {
            QVERIFY(fixture().load(QStringLiteral("ClipboardView"),
                                   {{QStringLiteral("clipboard"), QVariant::fromValue<QObject*>(&clipboard)}}));
            // Key events sent to the window go to the item with active focus, so a test may not
            // type before the filter field has it.
            QTRY_VERIFY(fixture().item(QStringLiteral("clipboardFilter"))->hasActiveFocus());
        }();
        return clipboard;
    }

    // The rows the view lists, top to bottom, by id; the highlighted one
    // in brackets.
    QStringList listedRows()
    {
        // Reads the order from the items on screen, not from the store, so a view that lags behind
        // or sorts differently is noticed.
        QList<QQuickItem*> rows;
        for (QQuickItem* item : ViewFixture::itemsUnder(fixture().item(QStringLiteral("clipboardList"))))
            if (item->objectName().startsWith(QLatin1String("clipboardRow_")) && item->isVisible())
                rows << item;
        // The order in which items are found need not match the order on screen, so they are
        // sorted by their vertical position.
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        QStringList ids;
        for (QQuickItem* row : std::as_const(rows)) {
            const QString id = row->property("itemID").toString();
            // With "B" highlighted among three rows the result is "A", "[B]", "G". With no
            // highlight there are no brackets at all.
            ids << (row->property("highlighted").toBool() ? QLatin1Char('[') + id + QLatin1Char(']') : id);
        }
        return ids;
    }

    void clipboardKeyboard_data()
    {
        QTest::addColumn<QStringList>("keys"); // a word is typed, a key name pressed
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("copied"); // the text put on the clipboard, if any
        // Matches "Alpha one" and "Gamma one" despite the capitals. The highlight is on the first
        // match, and the filter keeps the case as typed.
        QTest::newRow("typing filters, ignoring case")
            << QStringList{"ONE"} << "ONE" << QStringList{"[A]", "G"} << "";
        QTest::newRow("nothing matches") << QStringList{"zz"} << "zz" << QStringList{} << "";
        // Three backspaces undo the three letters of "two", which brings back all rows with the
        // highlight on the first.
        QTest::newRow("backspace widens again")
            << QStringList{"two", "Backspace", "Backspace", "Backspace"} << "" << QStringList{"[A]", "B", "G"} << "";
        // Escape here empties the filter and must not ask to close, as the empty last column makes
        // the test expect no close request.
        QTest::newRow("Escape clears what was typed") << QStringList{"two", "Escape"} << ""
                                                      << QStringList{"[A]", "B", "G"} << "";
        QTest::newRow("Down moves the highlight") << QStringList{"Down"} << "" << QStringList{"A", "[B]", "G"} << "";
        // Up on the first row does nothing. Of the four Downs two lead from A to G, and the other
        // two stay there instead of wrapping round.
        QTest::newRow("stops at the ends") << QStringList{"Up", "Down", "Down", "Down", "Down"} << ""
                                           << QStringList{"A", "B", "[G]"} << "";
        // Down, Down, Up goes A, B, G, B, so "Beta two" is copied. No row is highlighted
        // afterwards, hence no brackets.
        QTest::newRow("Enter copies the highlighted entry")
            << QStringList{"Down", "Down", "Up", "Return"} << "" << QStringList{"A", "B", "G"} << "Beta two";
        // Enter is the keypad key, separate from Return above. "gam" leaves one match to copy, and
        // the copy also empties the filter again.
        QTest::newRow("Enter copies the first match")
            << QStringList{"gam", "Enter"} << "" << QStringList{"A", "B", "G"} << "Gamma one";
        // The highlight passes to the entry that followed the removed one, here from B to G.
        QTest::newRow("Delete removes the highlighted entry")
            << QStringList{"Down", "Delete"} << "" << QStringList{"A", "[G]"} << "";
        // The filter "one" lists A and G, and Down goes to G. Deleting the last listed entry sends
        // the highlight back to A and leaves the filter as it was.
        QTest::newRow("Delete in a filtered list") << QStringList{"one", "Down", "Delete"} << "one"
                                                   << QStringList{"[A]"} << "";
    }

    void clipboardKeyboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, filter);
        QFETCH(QStringList, rows);
        QFETCH(QString, copied);
        ClipboardStore& clipboard = loadKeyboardHistory();
        // The signal is looked up by name at run time, because the root item's closeRequested is
        // not available as a C++ member here.
        QSignalSpy closes(fixture().root(), SIGNAL(closeRequested()));
        const qint64 changesBefore = platform().pasteboard.changeCount();
        // A step found in this table is pressed as one key, and any other is typed letter by
        // letter. A word equal to a key name, such as "Up", therefore cannot be typed as text.
        static const QHash<QString, Qt::Key> named{{"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},
                                                   {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter},
                                                   {"Delete", Qt::Key_Delete}, {"Escape", Qt::Key_Escape},
                                                   {"Backspace", Qt::Key_Backspace}};
        for (const QString& key : std::as_const(keys)) {
            if (named.contains(key))
                QTest::keyClick(&fixture().window(), named.value(key));
            else
                for (const QChar c : key)
                    QTest::keyClick(&fixture().window(), c.toLatin1());
        }

        // A copy asks for the island to close exactly once; filtering, moving and deleting must
        // not ask at all. With 0 expected this passes at once, so it waits only for copies.
        QTRY_COMPARE(closes.size(), copied.isEmpty() ? 0 : 1);
        QCOMPARE(clipboard.filter(), filter);
        QTRY_COMPARE(listedRows(), rows);
        // The field shows only while it holds text; the island's height
        // follows what is listed.
        QCOMPARE(fixture().shows(QStringLiteral("clipboardFilter")), !filter.isEmpty());
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("clipboardFilter")), "text").toString(), filter);
        QCOMPARE(fixture().shows(QStringLiteral("clipboardNoMatch")), rows.isEmpty());
        // The store's own list of matches must agree with the rows on screen, as both are checked
        // against the same expectation.
        QCOMPARE(clipboard.shownItems().size(), rows.size());
        QCOMPARE(platform().pasteboard.changeCount() - changesBefore, qint64(copied.isEmpty() ? 0 : 1));
        if (!copied.isEmpty()) {
            QCOMPARE(platform().pasteboard.readString(), std::optional<QString>(copied));
            // The id is the text's first letter, so "Beta two" has to be remembered as "B".
            QCOMPARE(clipboard.copiedItemID(), std::optional<QString>(copied.left(1)));
        }
    }

    void pinFromTheMenuKeepsTheRowOnTop()
    {
        ClipboardStore& clipboard = loadKeyboardHistory();
        QCOMPARE(listedRows(), (QStringList{"A", "B", "G"}));
        pick(QStringLiteral("clipboardRow_G"), QStringLiteral("clipboardMenuPin"));
        QTRY_COMPARE(listedRows(), (QStringList{"G", "A", "B"}));
        // This pointer is used again at the end, so the row's item has to live through the clear
        // and the second menu pick.
        QQuickItem* row = fixture().item(QStringLiteral("clipboardRow_G"));
        QVERIFY(row->findChild<QQuickItem*>(QStringLiteral("clipboardPinned"))->isVisible());
        // The mark exists in unpinned rows as well and is merely hidden, so visibility is what
        // tells the two apart.
        QVERIFY(!fixture().item(QStringLiteral("clipboardRow_A"))
                     ->findChild<QQuickItem*>(QStringLiteral("clipboardPinned"))
                     ->isVisible());
        // Clearing removes "A" and "B" but spares the pinned entry, so the list is left with one
        // row.
        QVERIFY(fixture().click(QStringLiteral("clipboardClear")));
        QTRY_COMPARE(listedRows(), QStringList{"G"});
        // The same entry of the menu now says "Unpin".
        pick(QStringLiteral("clipboardRow_G"), QStringLiteral("clipboardMenuPin"));
        QTRY_VERIFY(!clipboard.items().first().pinned);
        QVERIFY(!row->findChild<QQuickItem*>(QStringLiteral("clipboardPinned"))->isVisible());
    }

    // --- media ---

    void mediaShowsTheTrack_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("playPause");
        QTest::addColumn<QString>("note");
        const QString rule = QStringLiteral("Lock Screen–style media controls");
        const QString controls = QStringLiteral("Controls the current media player.");
        const QString none = QStringLiteral("No media player is running.");
        // Without a session the play button shows "play.fill" and the title is empty, while the
        // fixed subtitle stays.
        QTest::newRow("no player") << true << false << ""
                                   << "" << 0.0 << "" << rule << "music.note.list"
                                   << "play.fill" << none;
        // The fake holds a playing track but cannot be reached, so the view must look just as it
        // does with no player.
        QTest::newRow("no session bus") << false << true << "Ann"
                                        << "" << 1.0 << "" << rule << "music.note.list"
                                        << "play.fill" << none;
        // The title column is also the input: mediaShowsTheTrack() turns "Not playing" into an
        // empty track title, and the view must put the words back.
        QTest::newRow("untitled, nothing else") << true << true << ""
                                                << "" << 0.0 << "Not playing" << rule << "music.note.list"
                                                << "play.fill" << controls;
        QTest::newRow("album only") << true << true << ""
                                    << "Alb" << 0.0 << "Song"
                                    << "Alb"
                                    << "music.note.list"
                                    << "play.fill" << controls;
        // Artist and album are joined with a middle dot, unlike the album-only row, which has no
        // separator. A rate of 1.0 switches both the icon and the button.
        QTest::newRow("playing with artist and album") << true << true << "Ann"
                                                       << "Alb" << 1.0 << "Song"
                                                       << "Ann · Alb"
                                                       << "music.note"
                                                       << "pause.fill" << controls;
    }

    void mediaShowsTheTrack()
    {
        QFETCH(bool, reachable);
        QFETCH(bool, hasSession);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(double, rate);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, icon);
        QFETCH(QString, playPause);
        QFETCH(QString, note);
        // The fake is set up before loading, since the store puts its first question to it as the
        // view appears.
        platform().nowPlaying.reachable = reachable;
        // Without a session the fake's optional track stays unset, which is not the same as a
        // track with empty fields.
        if (hasSession)
            platform().nowPlaying.track = NowPlayingTrack{title == QLatin1String("Not playing") ? QString() : title,
                                                          artist, album, "player", rate};
        QVERIFY(loadMedia());
        // Appearing starts the store, which asks at once.
        QTRY_COMPARE(qmlValue(fixture().item(QStringLiteral("mediaNote")), "text").toString(), note);
        // A source that can be reached has been asked once by now, and one that cannot must not
        // have been asked at all.
        QCOMPARE(platform().nowPlaying.requestTimes.size(), std::size_t(reachable ? 1 : 0));
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaTitle")), "text").toString(), title);
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaSubtitle")), "text").toString(), subtitle);
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaSymbol")), "name").toString(), icon);
        QVERIFY(fixture().shows(QStringLiteral("mediaSymbol")));
        QCOMPARE(symbolOf(QStringLiteral("mediaPlayPause")), playPause);
    }

    void mediaButtonsSendTheirCommands_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<uint>("command");
        QTest::newRow("previous") << "mediaPrevious" << uint(NowPlayingSource::previousTrack);
        QTest::newRow("play/pause") << "mediaPlayPause" << uint(NowPlayingSource::togglePlayPause);
        QTest::newRow("next") << "mediaNext" << uint(NowPlayingSource::nextTrack);
    }

    void mediaButtonsSendTheirCommands()
    {
        QFETCH(QString, button);
        QFETCH(uint, command);
        platform().nowPlaying.track = NowPlayingTrack{"Song", "Ann", "Alb", "player", 0.0};
        QVERIFY(loadMedia());
        // Waits for the track to arrive before clicking, so the command is sent with a player
        // known to the view.
        QTRY_COMPARE(qmlValue(fixture().item(QStringLiteral("mediaTitle")), "text").toString(), QStringLiteral("Song"));
        QVERIFY(fixture().click(button));
        // Comparing the whole list also fails if one click sends a command twice or sends another
        // one along with it.
        QCOMPARE(platform().nowPlaying.commands, std::vector<uint32_t>{command});
    }

    void playPauseFollowsThePlayer()
    {
        platform().nowPlaying.track = NowPlayingTrack{"Song", "Ann", "Alb", "player", 0.0};
        QVERIFY(loadMedia());
        // The stopped state has to be seen first, or the later check could not tell a change from
        // a button that always shows pause.
        QTRY_COMPARE(symbolOf(QStringLiteral("mediaPlayPause")), QStringLiteral("play.fill"));
        // The player starts on the toggle; the refresh after it shows so.
        platform().nowPlaying.track->playbackRate = 1.0;
        QVERIFY(fixture().click(QStringLiteral("mediaPlayPause")));
        QTRY_COMPARE(symbolOf(QStringLiteral("mediaPlayPause")), QStringLiteral("pause.fill"));
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaSymbol")), "name").toString(),
                 QStringLiteral("music.note"));
    }

    void playerSwitcherListsTheOthers_data()
    {
        QTest::addColumn<int>("players");
        QTest::newRow("one player: no switcher") << 1;
        QTest::newRow("three players") << 3;
    }

    void playerSwitcherListsTheOthers()
    {
        QFETCH(int, players);
        const QStringList names{"Alpha", "Beta", "Gamma"};
        // The players get the ids p0, p1 and p2, and the first is marked by the last field. The
        // ids return in the chips' object names.
        for (int i = 0; i < players; ++i)
            platform().nowPlaying.playerList.push_back({QStringLiteral("p%1").arg(i), names.at(i), {}, i == 0});
        // The last value is the track's playerID. It matches the first player, so that player's
        // chip is expected to be the current one.
        platform().nowPlaying.track = NowPlayingTrack{"Song", "Ann", "Alb", "player", 1.0, {}, QStringLiteral("p0")};
        QVERIFY(loadMedia());
        QTRY_COMPARE(qmlValue(fixture().item(QStringLiteral("mediaTitle")), "text").toString(), QStringLiteral("Song"));
        // With a single player there is nothing to switch to, so the switcher stays hidden and no
        // chips are checked.
        QTRY_COMPARE(fixture().shows(QStringLiteral("mediaPlayers")), players > 1);
        if (players == 1)
            return;
        for (int i = 0; i < players; ++i) {
            QQuickItem* chip = fixture().item(QStringLiteral("mediaPlayer_p%1").arg(i));
            QVERIFY(chip && fixture().shows(chip->objectName()));
            QCOMPARE(qmlValue(chip->findChild<QQuickItem*>(QStringLiteral("mediaPlayerName")), "text").toString(),
                     names.at(i));
            QCOMPARE(chip->property("current").toBool(), i == 0);
        }
        QVERIFY(fixture().click(QStringLiteral("mediaPlayer_p2")));
        QCOMPARE(platform().nowPlaying.chosen, std::vector<QString>{QStringLiteral("p2")});
        // The source now reports the picked player's track.
        platform().nowPlaying.track->playerID = QStringLiteral("p2");
        // The title changes along with the player, so the checks below show that the whole track
        // was read again and not just the chip's mark moved.
        platform().nowPlaying.track->title = QStringLiteral("Other");
        // The fake was changed without any signal, so this waits until the store has asked it
        // again.
        QTRY_VERIFY(fixture().item(QStringLiteral("mediaPlayer_p2"))->property("current").toBool());
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaTitle")), "text").toString(), QStringLiteral("Other"));
        QVERIFY(!fixture().item(QStringLiteral("mediaPlayer_p0"))->property("current").toBool());
    }

    void trackPositionAndSeekBar_data()
    {
        QTest::addColumn<qint64>("lengthUs");
        QTest::addColumn<bool>("canSeek");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("length"); // empty: no times shown
        // 245,000,000 microseconds are 245 seconds, or 4:05. The position of 65.4 seconds set in
        // the test is cut to 1:05.
        QTest::newRow("seekable") << qint64(245'000'000) << true << "1:05"
                                  << "4:05";
        // 3,725 seconds are 1 hour, 2 minutes and 5 seconds, with minutes padded to two digits
        // once hours show. Without a bar between the times the length gets a leading slash.
        QTest::newRow("an hour and more, no bar") << qint64(3'725'000'000) << false << "1:05"
                                                  << "/ 1:02:05";
        // A length of zero means unknown and hides the times and the bar, even though the track
        // says it can seek.
        QTest::newRow("length unknown") << qint64(0) << true << ""
                                        << "";
    }

    void trackPositionAndSeekBar()
    {
        QFETCH(qint64, lengthUs);
        QFETCH(bool, canSeek);
        QFETCH(QString, position);
        QFETCH(QString, length);
        NowPlayingTrack track{"Song", "Ann", "Alb", "player", 1.0, {}, QStringLiteral("p0")};
        track.positionUs = 65'400'000;
        track.lengthUs = lengthUs;
        track.canSeek = canSeek;
        // The seek has to name the track it is meant for, so this id is compared with the recorded
        // seek below.
        track.trackID = QStringLiteral("/track/1");
        platform().nowPlaying.track = track;
        QVERIFY(loadMedia());
        QTRY_COMPARE(qmlValue(fixture().item(QStringLiteral("mediaTitle")), "text").toString(), QStringLiteral("Song"));
        QCOMPARE(fixture().shows(QStringLiteral("mediaProgress")), !length.isEmpty());
        if (length.isEmpty())
            return;
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaPosition")), "text").toString(), position);
        QCOMPARE(qmlValue(fixture().item(QStringLiteral("mediaLength")), "text").toString(), length);
        QCOMPARE(fixture().shows(QStringLiteral("mediaSeekBar")), canSeek);
        if (!canSeek)
            return;
        // A click three quarters along the bar moves the track there.
        QQuickItem* bar = fixture().item(QStringLiteral("mediaSeekBar"));
        // The bar's usable stretch lies inside its padding, so the click is placed by that
        // stretch. With a padding of 6 and 200 available, three quarters is at 156.
        const double left = qmlValue(bar, "leftPadding").toDouble();
        const double width = qmlValue(bar, "availableWidth").toDouble();
        QVERIFY(fixture().click(bar, Qt::LeftButton, QPointF(left + width * 0.75, bar->height() / 2)));
        QTRY_COMPARE(platform().nowPlaying.seeks.size(), std::size_t(1));
        QCOMPARE(platform().nowPlaying.seeks.front().first, QStringLiteral("/track/1"));
        // The click lands on a whole pixel, so an exact match is not expected. For 245 seconds the
        // target is 183.75, and anything within 4.9 seconds of it passes.
        QVERIFY(qAbs(platform().nowPlaying.seeks.front().second - qint64(lengthUs * 0.75)) < lengthUs / 50);
    }

    void mediaShowsTheTracksPicture()
    {
        QImage picture(30, 30, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        const QString path = Paths::storeFolder(QStringLiteral("Covers")) + QStringLiteral("/cover.png");
        QVERIFY(picture.save(path));
        // The sixth field is the artwork's address, given as a file URL and not as a plain path.
        platform().nowPlaying.track
            = NowPlayingTrack{"Song", "Ann", "Alb", "player", 1.0, QUrl::fromLocalFile(path).toString()};
        QVERIFY(loadMedia());
        // Waits until the picture itself has loaded; the symbol gives way to it.
        QTRY_VERIFY(fixture().item(QStringLiteral("mediaArtwork"))->property("shown").toBool());
        QVERIFY(!fixture().shows(QStringLiteral("mediaSymbol")));
        // A track without one shows the symbol again.
        platform().nowPlaying.track->artUrl.clear();
        // The view has started the store already. Calling start() again has it look at the changed
        // track, and the wait covers the answer.
        fixture().services().nowPlaying().start();
        QTRY_VERIFY(fixture().shows(QStringLiteral("mediaSymbol")));
    }

    // --- alerts ---

    void openingMarksEverythingReadInOneWrite()
    {
        NotchInboxStore& inbox = fixture().services().inbox();
        inbox.start();
        // Posted before the view is loaded, so all three are unread at first.
        for (const char* title : {"One", "Two", "Three"})
            inbox.post(NotchAlert::Kind::System, QString::fromLatin1(title), QString(), false);
        QCOMPARE(inbox.unreadCount(), 3);
        // Made after the three posts, so their own writes are not counted.
        ReplaceCounter writes(Paths::storeFolder(NotchInboxStore::folderName), NotchInboxStore::fileName);
        QVERIFY(loadInbox());
        QTRY_COMPARE(inbox.unreadCount(), 0);
        // Three alerts go from unread to read with one replacement of the file. Marking them one
        // by one would make this count 3.
        QCOMPARE(writes.count(), 1);
        QVERIFY(!fixture().shows(QStringLiteral("inboxMarkRead")));
        QVERIFY(fixture().shows(QStringLiteral("inboxClear")));
        // Banner permission is asked once per run, however often the view shows.
        QTRY_COMPARE(platform().notifications.authorizationRequests, 1);
        // Loads the view again over the same store, which must remember that it has asked.
        QVERIFY(loadInbox());
        // That nothing more happens cannot be polled for, so a late second request is given 50
        // milliseconds to turn up.
        QTest::qWait(50);
        QCOMPARE(platform().notifications.authorizationRequests, 1);
    }

    void anAlertPostedWhileOpenShowsOnTopUnread_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("tray") << int(NotchAlert::Kind::Tray) << "tray.and.arrow.down";
        QTest::newRow("clipboard") << int(NotchAlert::Kind::Clipboard) << "doc.on.clipboard";
        QTest::newRow("audio") << int(NotchAlert::Kind::Audio) << "speaker.wave.2";
        QTest::newRow("system") << int(NotchAlert::Kind::System) << "bell";
    }

    void anAlertPostedWhileOpenShowsOnTopUnread()
    {
        QFETCH(int, kind);
        QFETCH(QString, symbol);
        NotchInboxStore& inbox = fixture().services().inbox();
        inbox.start();
        inbox.post(NotchAlert::Kind::System, QStringLiteral("Old"), QString(), false);
        QVERIFY(loadInbox());
        // The old alert has to be read before the new one is posted, so that the mark-read button
        // can only come back because of the new one.
        QTRY_COMPARE(inbox.unreadCount(), 0);
        QVERIFY(!fixture().shows(QStringLiteral("inboxMarkRead")));

        inbox.post(NotchAlert::Kind(kind), QStringLiteral("New"), QStringLiteral("It just came."), false);
        // The store makes the id itself, so it is read back. The newest alert comes first in
        // items() and the older one last.
        const QString id = inbox.items().first().id;
        QTRY_VERIFY(fixture().shows(QStringLiteral("alertRow_") + id));
        QQuickItem* row = fixture().item(QStringLiteral("alertRow_") + id);
        QQuickItem* older = fixture().item(QStringLiteral("alertRow_") + inbox.items().last().id);
        QVERIFY(row->y() < older->y());
        QVERIFY(row->property("unread").toBool());
        // Posting while the view is open must not bring back the unread mark of alerts that were
        // already read.
        QVERIFY(!older->property("unread").toBool());
        QCOMPARE(qmlValue(row->findChild<QQuickItem*>(QStringLiteral("alertSymbol")), "name").toString(), symbol);
        QCOMPARE(qmlValue(row->findChild<QQuickItem*>(QStringLiteral("alertSymbol")), "color").value<QColor>(),
                 QColor(Qt::white));
        QVERIFY(fixture().shows(QStringLiteral("inboxMarkRead")));
        // A click on the row reads it.
        QVERIFY(fixture().click(row));
        QTRY_VERIFY(!fixture().shows(QStringLiteral("inboxMarkRead")));
        QCOMPARE(inbox.unreadCount(), 0);
    }

    void emptyInboxMentionsBannersOnlyWhenDenied_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("mentioned");
        QTest::newRow("denied") << int(SystemNotifications::denied) << true;
        QTest::newRow("allowed") << int(SystemNotifications::authorized) << false;
        QTest::newRow("not asked") << int(SystemNotifications::notDetermined) << false;
    }

    void emptyInboxMentionsBannersOnlyWhenDenied()
    {
        QFETCH(int, status);
        QFETCH(bool, mentioned);
        // Set before start(), so the store finds this status when it looks. Of the three, "denied"
        // alone makes the empty view speak of banners.
        platform().notifications.status = status;
        fixture().services().inbox().start();
        QVERIFY(loadInbox());
        QTRY_COMPARE(fixture().services().inbox().authorization(), status);
        QVERIFY(fixture().shows(QStringLiteral("inboxEmpty")));
        QVERIFY(!fixture().shows(QStringLiteral("inboxHeader")));
        QTRY_COMPARE(fixture().shows(QStringLiteral("emptyNote")), mentioned);
        if (mentioned)
            QCOMPARE(qmlValue(fixture().item(QStringLiteral("emptyNote")), "text").toString(),
                     QStringLiteral("No notification service is running, so alerts show here only."));
        // A service that starts (or stops) later changes the note.
        platform().notifications.changeService(mentioned ? int(SystemNotifications::authorized)
                                                         : int(SystemNotifications::denied));
        QTRY_COMPARE(fixture().shows(QStringLiteral("emptyNote")), !mentioned);
    }

    void rowsSayWhenTheAlertCame()
    {
        NotchInboxStore& inbox = fixture().services().inbox();
        inbox.start();
        inbox.post(NotchAlert::Kind::System, QStringLiteral("Fresh"), QString(), false);
        QVERIFY(loadInbox());
        const QString row = QStringLiteral("alertRow_") + inbox.items().first().id;
        QTRY_VERIFY(fixture().shows(row));
        QQuickItem* when = fixture().item(row)->findChild<QQuickItem*>(QStringLiteral("alertWhen"));
        QVERIFY(when && when->isVisible());
        QCOMPARE(qmlValue(when, "text").toString(), QStringLiteral("now"));
        // The title gives the time its room.
        QQuickItem* title = fixture().item(row)->findChild<QQuickItem*>(QStringLiteral("alertTitle"));
        // Title and time may have different parents, so both edges are compared in scene
        // coordinates: the title's right edge may touch the time's left edge but not pass it.
        QVERIFY(title->mapToScene(QPointF(title->width(), 0)).x() <= when->mapToScene(QPointF(0, 0)).x());
    }

    void dismissingTheLastAlertShowsTheEmptyBlock_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("hover button") << false;
        QTest::newRow("menu") << true;
    }

    void dismissingTheLastAlertShowsTheEmptyBlock()
    {
        QFETCH(bool, byMenu);
        NotchInboxStore& inbox = fixture().services().inbox();
        inbox.start();
        inbox.post(NotchAlert::Kind::Tray, QStringLiteral("Added"), QString(), false);
        QVERIFY(loadInbox());
        const QString row = QStringLiteral("alertRow_") + inbox.items().first().id;
        QTRY_VERIFY(fixture().shows(row));
        // Both ways must lead to the same result, so the branches join again before the checks.
        if (byMenu) {
            pick(row, QStringLiteral("alertMenuDismiss"));
        } else {
            hover(row);
            // The dismiss button is waited for after the pointer arrives, since it has to be
            // visible to take the click.
            QTRY_VERIFY(fixture().shows(QStringLiteral("alertDismiss")));
            QVERIFY(fixture().click(QStringLiteral("alertDismiss")));
        }
        QTRY_VERIFY(fixture().shows(QStringLiteral("inboxEmpty")));
        QVERIFY(inbox.items().isEmpty());
    }

    // --- plugins ---

    void pluginRowsShowAndRun_data()
    {
        QTest::addColumn<QByteArray>("json"); // the plugin "Alpha"
        QTest::addColumn<QString>("action"); // shown under the name; empty: no row
        QTest::addColumn<QString>("symbol"); // the symbol name shown
        QTest::addColumn<bool>("symbolKnown");
        QTest::addColumn<QStringList>("effects"); // of a click on its row
        // Fixes the name to "Alpha", because the test looks for the row called pluginRow_alpha.
        const auto plugin = [](const char* symbol, const char* action, const char* key = nullptr,
                               const char* value = nullptr) { return pluginJson("Alpha", symbol, action, key, value); };
        QTest::newRow("link") << plugin("safari", "url", "url", "https://example.org/a") << "url"
                              << "safari" << true << QStringList{"open https://example.org/a"};
        // The row is listed all the same; a click on it must simply open nothing.
        QTest::newRow("link that does not parse") << plugin("safari", "url", "url", "http://[::1") << "url"
                                                  << "safari" << true << QStringList{};
        // The command reaches the shell as written, with the tilde not expanded.
        QTest::newRow("command") << plugin("terminal", "shell", "command", "make -C ~/src") << "shell"
                                 << "terminal" << true << QStringList{"launch make -C ~/src"};
        // An empty command still gets a row, but nothing may be launched from it.
        QTest::newRow("empty command") << plugin("terminal", "shell", "command", "") << "shell"
                                       << "terminal" << true << QStringList{};
        QTest::newRow("mute all") << plugin("speaker.slash", "muteAll") << "muteAll"
                                  << "speaker.slash" << true << QStringList{"mute all"};
        QTest::newRow("expand") << plugin("bolt", "expand") << "expand"
                                << "bolt" << true << QStringList{"expand"};
        // Two effects are expected, since opening a module also expands the island.
        QTest::newRow("open a module") << plugin("tray", "openModule", "module", "files") << "openModule"
                                       << "tray" << true << QStringList{"module files", "expand"};
        // Module names are matched by case: "files" in the row above works, while "Files" changes
        // neither the module nor the island.
        QTest::newRow("module in the wrong case") << plugin("tray", "openModule", "module", "Files") << "openModule"
                                                  << "tray" << true << QStringList{};
        // An unknown symbol does not disable the plugin: the name is passed on as given, marked as
        // not known, and the click still works.
        QTest::newRow("symbol outside the table") << plugin("wand.and.rays.inverse", "expand") << "expand"
                                                  << "wand.and.rays.inverse" << false << QStringList{"expand"};
        // An action that is not recognised keeps the plugin off the list, which the empty action
        // column tells the test.
        QTest::newRow("unknown action") << plugin("bolt", "launch", "command", "x") << ""
                                        << "" << false << QStringList{};
    }

    void pluginRowsShowAndRun()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, action);
        QFETCH(QString, symbol);
        QFETCH(bool, symbolKnown);
        QFETCH(QStringList, effects);
        writePlugin(QStringLiteral("alpha.json"), json);
        // A neighbour listed above it, so a click that runs the wrong row shows.
        writePlugin(QStringLiteral("aaron.json"),
                    pluginJson("aaron", "bolt", "url", "url", "https://example.org/other"));
        platform().workspace.openable << QStringLiteral("https://example.org/a");
        AppServices& services = fixture().services();
        // Both spies are set up before the view loads, so a module change or mute caused by mere
        // loading would show among the effects as well.
        QSignalSpy mutes(&services.plugins(), &PluginStore::muteAllRequested);
        QSignalSpy modules(&services.chrome(), &IslandChrome::activeModuleChanged);
        // Appearing reads the folder.
        QVERIFY(loadPlugins());
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginRow_aaron")));
        QVERIFY(!fixture().shows(QStringLiteral("pluginsEmpty")));
        // The object name uses the plugin's name in lower case, not its file name:
        // reloadShowsFilesAddedSinceAndDropsRemovedOnes() finds b.json, named "Beta", as
        // pluginRow_beta.
        QQuickItem* row = fixture().item(QStringLiteral("pluginRow_alpha"));
        QCOMPARE(row != nullptr, !action.isEmpty());
        if (!row)
            return;
        QVERIFY(row->y() > fixture().item(QStringLiteral("pluginRow_aaron"))->y());
        const auto child = [row](const char* name) { return row->findChild<QQuickItem*>(QLatin1String(name)); };
        QCOMPARE(qmlValue(child("pluginName"), "text").toString(), QStringLiteral("Alpha"));
        QCOMPARE(qmlValue(child("pluginAction"), "text").toString(), action);
        QCOMPARE(qmlValue(child("pluginSymbol"), "name").toString(), symbol);
        QCOMPARE(qmlValue(child("pluginSymbol"), "known").toBool(), symbolKnown);

        QVERIFY(fixture().click(row));
        // Effects are gathered in a fixed order: open, launch, module, expand, mute. Expected
        // lists must follow it, whatever happened first. Nothing is waited for, so an effect has
        // to take place during the click.
        QStringList happened;
        for (const QString& url : std::as_const(platform().workspace.opened))
            happened << QStringLiteral("open ") + url;
        for (const QString& command : std::as_const(platform().shell.launched))
            happened << QStringLiteral("launch ") + command;
        // The signal tells that a module was chosen, and its name is then read from the chrome's
        // present state.
        if (!modules.isEmpty())
            happened << QStringLiteral("module ") + IslandModules::rawValue(services.chrome().activeModule());
        if (services.chrome().isExpanded())
            happened << QStringLiteral("expand");
        if (!mutes.isEmpty())
            happened << QStringLiteral("mute all");
        // The whole list is compared, so an extra effect fails the row just as a missing one does.
        QCOMPARE(happened, effects);
    }

    void pluginsEmptyStateKeepsTheHeader_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::newRow("empty folder") << QVariantMap{};
        // Three ways to be no plugin: valid plugin JSON under the wrong extension, JSON cut off in
        // the middle, and valid JSON that is an array and not an object.
        QTest::newRow("nothing readable") << QVariantMap{
            {"notes.txt", pluginJson("A", "bolt", "expand")}, {"broken.json", "{\"name\":"}, {"list.json", "[1,2]"}};
    }

    void pluginsEmptyStateKeepsTheHeader()
    {
        QFETCH(QVariantMap, files);
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            writePlugin(file.key(), file.value().toByteArray());
        QVERIFY(loadPlugins());
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginsEmpty")));
        // With no plugin to list the list itself is hidden, but the buttons checked next stay, so
        // a user can still add files and reload.
        QVERIFY(!fixture().shows(QStringLiteral("pluginsList")));
        for (const char* name : {"pluginsHeader", "pluginsReload", "pluginsFolder"})
            QVERIFY2(fixture().shows(QLatin1String(name)), name);
        // The .json files that are not plugins are listed with the reason.
        QCOMPARE(fixture().shows(QStringLiteral("pluginsUnreadable")), files.contains(QStringLiteral("broken.json")));
        // Of the two data rows, the one with files is recognised by broken.json. notes.txt must
        // not be reported, as its extension keeps it out of consideration.
        if (files.contains(QStringLiteral("broken.json"))) {
            QQuickItem* line = fixture().item(QStringLiteral("unreadablePlugin_list.json"));
            QVERIFY(line && fixture().shows(line->objectName()));
            QCOMPARE(qmlValue(line->findChild<QQuickItem*>(QStringLiteral("unreadableText")), "text").toString(),
                     QStringLiteral("list.json \u2014 not a JSON object"));
            QVERIFY(fixture().item(QStringLiteral("unreadablePlugin_broken.json")));
            QVERIFY(!fixture().item(QStringLiteral("unreadablePlugin_notes.txt")));
        }
        // Nothing the view read was lost.
        QCOMPARE(QDir(PluginStore::folderPath()).entryList(QDir::Files).size(), files.size());
    }

    // A click flashes the row; a command that fails says how under it.
    void failedCommandShowsUnderItsRow()
    {
        writePlugin(QStringLiteral("build.json"), pluginJson("Build", "hammer", "shell", "command", "make"));
        QVERIFY(loadPlugins());
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginRow_build")));
        QQuickItem* row = fixture().item(QStringLiteral("pluginRow_build"));
        QQuickItem* problem = row->findChild<QQuickItem*>(QStringLiteral("pluginProblem"));
        QVERIFY(!problem->isVisible());
        QVERIFY(!row->property("highlighted").toBool());
        QVERIFY(fixture().click(row));
        // Checked straight after the click, before waiting gives the flash time to end; the next
        // line then waits for it to go out.
        QVERIFY(row->property("highlighted").toBool());
        QTRY_VERIFY(!row->property("highlighted").toBool());
        // The fake shell reports the end of the command here: status 2 and the message, which the
        // view joins into one line of text.
        platform().shell.finish({2, QStringLiteral("make: *** No targets.  Stop.")});
        QTRY_VERIFY(problem->isVisible());
        QCOMPARE(qmlValue(problem, "text").toString(), QStringLiteral("Exited with status 2: make: *** No targets.  Stop."));
        // Running the plugin again takes the old problem away at once. The second run is not
        // finished in this test, so the line goes without waiting for its result.
        QVERIFY(fixture().click(row));
        QTRY_VERIFY(!problem->isVisible());
    }

    void reloadShowsFilesAddedSinceAndDropsRemovedOnes()
    {
        QVERIFY(loadPlugins());
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginsEmpty")));
        writePlugin(QStringLiteral("b.json"), pluginJson("Beta", "bolt", "expand"));
        // Writing a file is not enough to get a row: the test expects none until the reload button
        // is clicked.
        QVERIFY(!fixture().item(QStringLiteral("pluginRow_beta")));
        QVERIFY(fixture().click(QStringLiteral("pluginsReload")));
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginRow_beta")));
        QVERIFY(!fixture().shows(QStringLiteral("pluginsEmpty")));
        QVERIFY(QFile::remove(PluginStore::folderPath() + QStringLiteral("/b.json")));
        QVERIFY(fixture().click(QStringLiteral("pluginsReload")));
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginsEmpty")));
        // The row's item may go a little later than the empty block appears, so it is waited for
        // separately.
        QTRY_VERIFY(!fixture().item(QStringLiteral("pluginRow_beta")));
    }

    void folderButtonOpensTheFolderMadeAgain()
    {
        QVERIFY(loadPlugins());
        QTRY_VERIFY(fixture().shows(QStringLiteral("pluginsFolder")));
        // Removed behind the view's back, after loading, so the click itself has to bring the
        // folder back before opening it.
        QVERIFY(QDir(PluginStore::folderPath()).removeRecursively());
        QVERIFY(fixture().click(QStringLiteral("pluginsFolder")));
        QVERIFY(QDir(PluginStore::folderPath()).exists());
        // One folder is opened, and it is passed as a file URL in the same list that records
        // opened links.
        QCOMPARE(platform().workspace.opened, QStringList{QUrl::fromLocalFile(PluginStore::folderPath()).toString()});
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its moc code is included below, after
// the full class definition it needs.
TESSERMOOR_TEST_MAIN(ModuleViewTests)
#include "ModuleViewTests.moc"
