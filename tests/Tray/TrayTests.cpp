#include "Foundation/JsonFile.h"
#include "Foundation/Paths.h"
#include "Foundation/Uuid.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/FileTrayStore.h"
#include "platform/SystemNotifications.h"
#include "platform/linux/LinuxThumbnailer.h"
#include "platform/linux/QtPasteboard.h"
#include "support/FakeThumbnailer.h"
#include "support/FakeWorkspace.h"
#include "support/ModelRecorder.h"
#include "support/ReplaceCounter.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>

#include <memory>
#include <sys/stat.h>
#include <thread>

// Provider items travel through the test data columns, which carry their values by metatype.
Q_DECLARE_METATYPE(ItemProvider::Item)

namespace {

// Answers both permission calls at once, on the caller's thread, with notDetermined as the status,
// and swallows what is added. The inbox can so be filled and counted with no desktop notification
// service behind it.
class SilentNotifications : public SystemNotifications {
public:
    void authorizationStatus(std::function<void(int)> completion) override { completion(notDetermined); }
    void requestAuthorization(std::function<void()> completion) override { completion(); }
    void add(const QString&, const QString&, const QString&) override {}
    void setDidReceive(std::function<void(const QString&)>) override {}
    void setServiceChanged(std::function<void()>) override {}
};

// A dragged item that answers, from a thread of its own, when the test says.
class HeldItemProvider : public ItemProvider {
public:
    explicit HeldItemProvider(Item item)
        : m_item(std::move(item))
    {}
    // Keeps the completion without calling it, so the load stays open until finish(). There is one
    // slot: a load must have been started before finish(), and a second load would replace the
    // first completion.
    void loadFileURL(Completion completion) override { m_completion = std::move(completion); }
    void finish()
    {
        // The completion runs off the main thread, as a real drag may answer, but the join makes
        // finish() return after it has run. Calling finish() on several providers in turn
        // therefore fixes the order in which they complete.
        std::thread([this] { m_completion(m_item); }).join();
    }

private:
    Item m_item;
    Completion m_completion;
};

// Creates missing parent folders and replaces the contents of an existing file. The file is closed
// when the function returns, so the bytes are on disk before the returned path is used. A failure
// ends the whole run, since no later check would mean anything without the file.
QString writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(contents);
    return path;
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty contents
// also proves that the file is there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the order of the rows, so comparing with a list of names checks position as well as
// membership.
QStringList names(const QList<TrayFile>& files)
{
    QStringList result;
    for (const TrayFile& file : files)
        result.append(file.originalName);
    return result;
}

} // namespace

// Qt Test calls init() and cleanup() around each case and each data row, so a row starts with an
// empty tray and counts from zero. The outside folder is not emptied in between: files and links
// written there by one row are still there for the next.
class TrayTests : public QObject {
    Q_OBJECT

private:
    // The desktop clipboard of the offscreen platform, shared by every case.
    QtPasteboard m_pasteboard{QGuiApplication::clipboard()};
    // Declared before the inbox, which is built on a reference to it, and so destroyed after it.
    SilentNotifications m_notifications;
    FakeWorkspace m_workspace;
    // Members are destroyed in reverse order, so the store goes before the thumbnailer and the
    // inbox it points to. Keep it below them.
    std::unique_ptr<NotchInboxStore> m_inbox;
    std::unique_ptr<FakeThumbnailer> m_thumbnailer;
    std::unique_ptr<FileTrayStore> m_store;
    std::unique_ptr<ReplaceCounter> m_indexWrites;
    QTemporaryDir m_outside;

    QString trayFolder() const { return Paths::storeFolder(FileTrayStore::folderName); }
    QString indexPath() const { return trayFolder() + QStringLiteral("/index.json"); }
    QString source(const QString& name, const QByteArray& contents = "data")
    {
        return writeFile(m_outside.filePath(name), contents);
    }
    // The store comes back unloaded; the caller must call load(). A second store made here shares
    // the folder, inbox and thumbnailer with the first, so what it lists after loading can come
    // from the disk alone.
    std::unique_ptr<FileTrayStore> makeStore()
    {
        return std::make_unique<FileTrayStore>(
            FileTrayStore::Dependencies{&m_pasteboard, m_thumbnailer.get(), m_inbox.get(), &m_workspace});
    }
    // Cast to int because QCOMPARE wants both sides to be of the same type.
    int alertCount() const { return int(m_inbox->items().size()); }
    // Drops files and waits until their copies are in.
    void ingestNow(const QList<QUrl>& urls)
    {
        m_store->ingest(urls);
        // Waiting this way runs the event loop, which lets the end of the copying reach the store.
        // A timeout fails the test but returns from this helper alone, so the calling case still
        // runs on.
        QTRY_VERIFY(!m_store->copying());
    }

private Q_SLOTS:
    void init()
    {
        // Must come before load(), or the store would pick up the index and copies of the previous
        // case.
        QDir(Paths::supportFolder()).removeRecursively();
        m_inbox = std::make_unique<NotchInboxStore>(m_notifications);
        m_thumbnailer = std::make_unique<FakeThumbnailer>();
        // A fresh workspace empties its lists of opened and revealed paths, which the cases
        // compare in full.
        m_workspace = FakeWorkspace();
        m_store = makeStore();
        m_store->load();
        // Attached after load(), so that the counts cover what the case itself causes.
        m_indexWrites = std::make_unique<ReplaceCounter>(trayFolder(), QStringLiteral("index.json"));
    }

    // The store must go before init() replaces the inbox and the thumbnailer, or it would be left
    // holding pointers to destroyed objects.
    void cleanup()
    {
        m_indexWrites.reset();
        m_store.reset();
    }

    void threeDroppedFilesGoInFrontInDropOrderWithOneAlertAndOneWrite()
    {
        // An older row is needed to show that new ones go in front: old.txt first, then a, b, c
        // dropped together, gives a, b, c, old and not c, b, a, old.
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("old.txt")))});
        // This first drop has already raised an alert and written the index, so the checks below
        // use differences.
        const int alertsBefore = alertCount();
        const int writesBefore = m_indexWrites->count();

        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(source(QStringLiteral("a.txt"), "A")),
                      QUrl::fromLocalFile(source(QStringLiteral("b.txt"), "B")),
                      QUrl::fromLocalFile(source(QStringLiteral("c.txt"), "C"))});
        QVERIFY(m_store->ingestPasteboard(*QtPasteboard::dragging(drop)));

        // Compared before any wait: the rows are in their final order as soon as the drop is
        // accepted, while the copies may still be on their way.
        QCOMPARE(names(m_store->items()),
                 QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                              QStringLiteral("old.txt")}));
        QTRY_VERIFY(!m_store->copying());
        // One drop of three files is one batch, so the index is replaced once and not once per
        // file.
        QCOMPARE(m_indexWrites->count() - writesBefore, 1);
        QCOMPARE(alertCount() - alertsBefore, 1);
        QCOMPARE(m_inbox->items().first().title, QStringLiteral("3 files added to tray"));
        QCOMPARE(m_inbox->items().first().kind, NotchAlert::Kind::Tray);
        // Leaves out old.txt, whose contents do not follow the letter rule used below.
        for (const TrayFile& file : m_store->items().mid(0, 3)) {
            QVERIFY(Uuid::isCanonical(file.id));
            // The id in front keeps copies of equally named files apart in the one tray folder.
            QCOMPARE(file.storedName, file.id + QLatin1Char('-') + file.originalName);
            // The contents were chosen to match the names: a.txt holds "A", so the first letter in
            // upper case tells whether a copy belongs to its row.
            QCOMPARE(readFile(m_store->storedPath(file)), file.originalName.left(1).toUpper().toUtf8());
        }
        const auto stored = JsonFile::readArray(indexPath());
        QVERIFY(stored);
        QCOMPARE(stored->size(), 4);
        // The index keeps the rows in display order, so its first element reads back as the first
        // row.
        QCOMPARE(TrayFile::fromJson(stored->at(0)), m_store->items().first());
    }

    // A web link and plain text are both on the pasteboard, yet neither counts as a file: the call
    // returns false and no row appears.
    void pasteboardWithoutFileURLsIsRefused()
    {
        QMimeData drop;
        drop.setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
        drop.setText(QStringLiteral("hello"));
        QVERIFY(!m_store->ingestPasteboard(*QtPasteboard::dragging(drop)));
        QVERIFY(m_store->items().isEmpty());
    }

    void providersAreIngestedInCompletionOrder_data()
    {
        // An item may be a URL, encoded bytes, a string or nothing at all. finishOrder holds
        // positions in items, so {2, 0, 1} completes c, then a, then b, and the rows must follow
        // that order and not the order of the providers.
        QTest::addColumn<QList<ItemProvider::Item>>("items");
        QTest::addColumn<QList<int>>("finishOrder");
        QTest::addColumn<QStringList>("expected");

        const QString a = source(QStringLiteral("a.txt"));
        const QString b = source(QStringLiteral("b.txt"));
        const QString c = source(QStringLiteral("c.txt"));
        QTest::newRow("urls, finished out of order")
            << QList<ItemProvider::Item>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}
            << QList<int>{2, 0, 1}
            << QStringList{QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        // Bytes and text are accepted when they spell a file URL. The empty item adds nothing and
        // does not hold back the other two.
        QTest::newRow("raw URL data, string and nothing")
            << QList<ItemProvider::Item>{QUrl::fromLocalFile(a).toEncoded(), QUrl::fromLocalFile(b).toString(),
                                         std::monostate()}
            << QList<int>{0, 1, 2} << QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        // Providers exist here, so the call is still accepted, but none yields a file: no row, no
        // index write and no alert may follow.
        QTest::newRow("no file URL at all")
            << QList<ItemProvider::Item>{std::monostate(), QStringLiteral("just words"),
                                         QUrl(QStringLiteral("https://example.com/c.txt"))}
            << QList<int>{1, 0, 2} << QStringList();
    }

    void providersAreIngestedInCompletionOrder()
    {
        QFETCH(QList<ItemProvider::Item>, items);
        QFETCH(QList<int>, finishOrder);
        QFETCH(QStringList, expected);

        // Both lists share the same objects: this one keeps the concrete type, which has finish(),
        // the other is what the store takes.
        std::vector<std::shared_ptr<HeldItemProvider>> held;
        ItemProviders providers;
        for (const ItemProvider::Item& item : items) {
            held.push_back(std::make_shared<HeldItemProvider>(item));
            providers.push_back(held.back());
        }
        // True means that there were providers to wait for, not that files will come: the row
        // without file URLs passes here too.
        QVERIFY(m_store->ingestProviders(providers));
        // Gives a store that ingests too early the time to show it.
        QTest::qWait(20);
        QVERIFY2(m_store->items().isEmpty(), "nothing is ingested before every load has finished");
        for (int index : finishOrder)
            held[size_t(index)]->finish();

        QTRY_COMPARE(names(m_store->items()), expected);
        QTRY_VERIFY(!m_store->copying());
        // Gives a surplus write or alert time to turn up. The row that expects nothing needs this
        // most, since both waits above succeed at once for an empty tray.
        QTest::qWait(20);
        // Absolute counts are fine here because init() started them afresh. However many providers
        // there were, their files make one batch: one write, one alert.
        QCOMPARE(m_indexWrites->count(), expected.isEmpty() ? 0 : 1);
        QCOMPARE(alertCount(), expected.isEmpty() ? 0 : 1);
    }

    // Nothing to wait for means false, unlike a list whose providers turn out to be empty.
    void emptyProviderListIsRefused() { QVERIFY(!m_store->ingestProviders({})); }

    void providersOfADesktopDropAreIngested()
    {
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(source(QStringLiteral("one.txt"))),
                      QUrl::fromLocalFile(source(QStringLiteral("two.txt")))});
        // Turns the URLs of one drop into separate providers, which takes the same drop through
        // the asynchronous route.
        const ItemProviders providers = QtPasteboard::itemProviders(drop);
        QCOMPARE(int(providers.size()), 2);
        QVERIFY(m_store->ingestProviders(providers));
        QTRY_COMPARE(m_store->items().size(), 2);
        QStringList ingested = names(m_store->items());
        // These providers may complete in either order, so the names are sorted before they are
        // compared.
        ingested.sort();
        QCOMPARE(ingested, QStringList({QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
    }

    // The store does not merge equal sources: each mention gets an id and a copy of its own, and
    // the alert counts both.
    void sameFileTwiceMakesTwoEntries()
    {
        const QUrl url = QUrl::fromLocalFile(source(QStringLiteral("same.txt"), "same"));
        ingestNow({url, url});
        const QList<TrayFile> items = m_store->items();
        QCOMPARE(items.size(), 2);
        QVERIFY(items[0].id != items[1].id);
        QVERIFY(items[0].storedName != items[1].storedName);
        QCOMPARE(readFile(m_store->storedPath(items[0])), QByteArray("same"));
        QCOMPARE(readFile(m_store->storedPath(items[1])), QByteArray("same"));
        QCOMPARE(m_inbox->items().first().title, QStringLiteral("2 files added to tray"));
    }

    void folderIsCopiedWholeAsOneEntry()
    {
        source(QStringLiteral("Album/one.txt"), "1");
        source(QStringLiteral("Album/inner/two.txt"), "2");
        // The trailing slash matters: the last path component is empty then, and the row must
        // still be called Album.
        ingestNow({QUrl::fromLocalFile(m_outside.filePath(QStringLiteral("Album")) + QLatin1Char('/'))});

        QCOMPARE(names(m_store->items()), QStringList{QStringLiteral("Album")});
        const QString copy = m_store->storedPath(m_store->items().first());
        QCOMPARE(readFile(copy + QStringLiteral("/one.txt")), QByteArray("1"));
        QCOMPARE(readFile(copy + QStringLiteral("/inner/two.txt")), QByteArray("2"));
        QVERIFY2(QFile::exists(m_outside.filePath(QStringLiteral("Album/one.txt"))), "the original stays");
        // The alert counts dropped entries, not the files inside them: two files in one folder
        // still read as one.
        QCOMPARE(m_inbox->items().first().title, QStringLiteral("File added to tray"));
    }

    void aFolderHoldingTheTrayIsNotCopiedIntoItself_data()
    {
        QTest::addColumn<QString>("folder");
        // Copying either folder would mean copying the tray's own contents into a new entry below
        // itself, growing as it goes.
        QTest::newRow("the tray") << trayFolder();
        QTest::newRow("the support folder") << Paths::supportFolder();
    }

    void aFolderHoldingTheTrayIsNotCopiedIntoItself()
    {
        QFETCH(QString, folder);
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("a.txt")))});
        const int alerts = alertCount();
        // The refused folder comes first in the same drop as a good file, which shows that it
        // neither blocks the rest nor counts in the alert.
        ingestNow({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(source(QStringLiteral("b.txt")))});
        QCOMPARE(names(m_store->items()), QStringList({QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
        QCOMPARE(alertCount() - alerts, 1);
        QCOMPARE(m_inbox->items().first().title, QStringLiteral("File added to tray"));
        // Three entries are the index and the copies of a.txt and b.txt. A fourth would be a
        // partial copy of the refused folder.
        QCOMPARE(QDir(trayFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
    }

    // The tray keeps what a dropped link points to, never the link; a link
    // to nothing is refused like a file that cannot be read.
    void droppedLinkIsStoredAsItsTarget_data()
    {
        QTest::addColumn<QString>("pointsTo"); // empty: nowhere
        QTest::addColumn<int>("hops");
        QTest::newRow("link to a file") << "real.txt" << 1;
        QTest::newRow("link to a link") << "real.txt" << 2;
        QTest::newRow("dangling link") << "" << 1;
    }

    void droppedLinkIsStoredAsItsTarget()
    {
        QFETCH(QString, pointsTo);
        QFETCH(int, hops);
        QString target
            = pointsTo.isEmpty() ? m_outside.filePath(QStringLiteral("nowhere")) : source(pointsTo, "target");
        // Each link points to the one before it. With two hops, link1.txt leads to real.txt and
        // link2.txt to link1.txt, and target ends as link2.txt, which is what gets dropped.
        for (int hop = 1; hop <= hops; ++hop) {
            const QString link = m_outside.filePath(QStringLiteral("link%1.txt").arg(hop));
            // A link left by an earlier row would make QFile::link fail, as it does not replace an
            // existing file.
            QFile::remove(link);
            QVERIFY(QFile::link(target, link));
            target = link;
        }
        const int alertsBefore = alertCount();
        const int writesBefore = m_indexWrites->count();
        ingestNow({QUrl::fromLocalFile(target)});
        if (pointsTo.isEmpty()) {
            QVERIFY(m_store->items().isEmpty());
            QCOMPARE(m_indexWrites->count(), writesBefore);
            QCOMPARE(alertCount(), alertsBefore);
            // Without QDir::System a dangling link would be missing from the listing, and the
            // check would pass even if one had been stored.
            QVERIFY(
                QDir(trayFolder()).entryList({QStringLiteral("*link*")}, QDir::AllEntries | QDir::System).isEmpty());
            return;
        }
        // The row takes the name of the dropped link, while the contents come from the file at the
        // end of the chain.
        QCOMPARE(names(m_store->items()), QStringList{QFileInfo(target).fileName()});
        const QString stored = m_store->storedPath(m_store->items().first());
        QVERIFY(!QFileInfo(stored).isSymLink());
        QCOMPARE(readFile(stored), QByteArray("target"));
    }

    // A stored link whose target went is dropped at load, and only the link
    // itself is removed.
    void loadDropsAStoredDanglingLink()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("keep.txt"))),
                         QUrl::fromLocalFile(source(QStringLiteral("linked.txt")))});
        // Rows keep the drop order, so position 1 is linked.txt.
        const QString stored = m_store->storedPath(m_store->items().at(1));
        // Swaps the stored copy for a link to nothing while the index still lists it, which is the
        // state that load() has to sort out.
        QFile::remove(stored);
        QVERIFY(QFile::link(m_outside.filePath(QStringLiteral("nowhere")), stored));

        auto reloaded = makeStore();
        reloaded->load();
        QCOMPARE(names(reloaded->items()), QStringList{QStringLiteral("keep.txt")});
        // load() also writes its result back: the dropped entry is gone from the index on disk,
        // not just from memory.
        QCOMPARE(JsonFile::readArray(indexPath())->size(), 1);
        // Asks for the link itself. QFile::exists() follows links and would answer false for a
        // dangling one whether or not it had been removed.
        QVERIFY(!QFileInfo(stored).isSymLink());
    }

    void loadDropsEntriesWhoseFileVanished()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("keep.txt"))),
                         QUrl::fromLocalFile(source(QStringLiteral("gone.txt")))});
        // Deletes the copy of gone.txt behind the store's back. One missing file costs its own row
        // and leaves the other in place.
        QFile::remove(m_store->storedPath(m_store->items().at(1)));

        auto reloaded = makeStore();
        reloaded->load();
        QCOMPARE(names(reloaded->items()), QStringList{QStringLiteral("keep.txt")});
        const auto stored = JsonFile::readArray(indexPath());
        QVERIFY(stored);
        QCOMPARE(stored->size(), 1);
    }

    // Reading the index again while a drop is being copied in keeps its
    // rows, which then reach the index.
    void loadKeepsFilesBeingCopiedIn()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("older.txt")))});
        const QString folder = m_outside.filePath(QStringLiteral("Album"));
        QVERIFY(QDir().mkpath(folder));
        // Calls ingest() directly and not ingestNow(), because the copying must still be under way
        // when load() runs.
        m_store->ingest({QUrl::fromLocalFile(source(QStringLiteral("newer.txt"))), QUrl::fromLocalFile(folder)});
        const QStringList listed{QStringLiteral("newer.txt"), QStringLiteral("Album"), QStringLiteral("older.txt")};
        // Guards the premise: had the copying already ended, the load below would prove nothing.
        QVERIFY(m_store->copying());
        m_store->load();
        // The rows on their way stay in front of the one read from the index, in the same order as
        // before the load.
        QCOMPARE(names(m_store->items()), listed);
        // The store must know a folder from a file while the copy is still being made, and go on
        // knowing it afterwards.
        QVERIFY(m_store->isFolder(m_store->items().at(1)));
        QVERIFY(!m_store->isFolder(m_store->items().at(0)));

        QTRY_VERIFY(!m_store->copying());
        QCOMPARE(names(m_store->items()), listed);
        QVERIFY(m_store->isFolder(m_store->items().at(1)));
        // A second store knows the rows from index.json alone, so this proves that both new
        // entries were written.
        auto reloaded = makeStore();
        reloaded->load();
        QCOMPARE(names(reloaded->items()), listed);
    }

    void unreadableIndexLoadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // Three ways to be unreadable: broken JSON, a field of the wrong type and a missing field.
        // The last two are valid JSON, so the entries themselves have to be checked.
        QTest::newRow("not JSON") << QByteArray("[{");
        QTest::newRow("createdAt is text")
            << QByteArray(R"([{"id":"A","originalName":"a","storedName":"A-a","createdAt":"today"}])");
        QTest::newRow("storedName missing") << QByteArray(R"([{"id":"A","originalName":"a","createdAt":1}])");
    }

    void unreadableIndexLoadsEmpty()
    {
        QFETCH(QByteArray, contents);
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("a")))});
        // Overwrites the index of a working tray. Unlike a vanished file, which costs one row, a
        // malformed entry makes the whole index count as unreadable.
        writeFile(indexPath(), contents);
        m_store->load();
        QVERIFY(m_store->items().isEmpty());
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("b")))});
        // The bad contents are not lost when the next drop writes a new index: they are kept, byte
        // for byte, beside it. The new index then starts over with the one new file.
        QCOMPARE(readFile(indexPath() + QStringLiteral(".unreadable")), contents);
        QCOMPARE(JsonFile::readArray(indexPath())->size(), 1);
    }

    void removeOfUnknownIdWritesNothing()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("a.txt")))});
        const QList<TrayFile> before = m_store->items();
        const int writes = m_indexWrites->count();
        // A fresh id matches no row, so the rows stay equal and the index is not replaced.
        m_store->remove(Uuid::create());
        QCOMPARE(m_store->items(), before);
        QCOMPARE(m_indexWrites->count(), writes);

        // The same call with a known id is the counterpart: the row and its copy go, with exactly
        // one write.
        m_store->remove(before.first().id);
        QVERIFY(m_store->items().isEmpty());
        QVERIFY(!QFile::exists(m_store->storedPath(before.first())));
        QCOMPARE(m_indexWrites->count(), writes + 1);
    }

    void hostileStoredNameIsRejected_data()
    {
        QTest::addColumn<QString>("storedName");
        // Joined to the tray folder, these names lead outside it or to the folder itself. Deleting
        // such an "entry" would take away something that is not a copy.
        QTest::newRow("parent folder") << QStringLiteral("../victim.txt");
        QTest::newRow("absolute path") << m_outside.filePath(QStringLiteral("victim.txt"));
        QTest::newRow("the tray itself") << QStringLiteral(".");
        QTest::newRow("above the tray") << QStringLiteral("..");
    }

    void hostileStoredNameIsRejected()
    {
        QFETCH(QString, storedName);
        // One victim lies at the absolute path of the second row, the other in the support folder,
        // where the parent folder row points.
        const QString victim = source(QStringLiteral("victim.txt"), "precious");
        writeFile(Paths::supportFolder() + QStringLiteral("/victim.txt"), "precious");
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("fine.txt")))});
        QJsonArray index = *JsonFile::readArray(indexPath());
        const QString hostileID = Uuid::create();
        // The other fields are well formed, so the entry can be turned down for its stored name
        // alone. Put in front, it also shows that the good entry after it is still read.
        index.prepend(QJsonObject{{QStringLiteral("id"), hostileID},
                                  {QStringLiteral("originalName"), QStringLiteral("victim.txt")},
                                  {QStringLiteral("storedName"), storedName},
                                  {QStringLiteral("createdAt"), 1.0}});
        JsonFile::writeArray(indexPath(), index);

        m_store->load();
        QCOMPARE(names(m_store->items()), QStringList{QStringLiteral("fine.txt")});
        // The rejected entry is left out of the index on disk as well, while fine.txt stays.
        QCOMPARE(JsonFile::readArray(indexPath())->size(), 1);
        // Both ways of deleting run after the load, because the harm would come from a removal
        // that still acts on the planted name.
        m_store->remove(hostileID);
        m_store->clearAll();
        QCOMPARE(readFile(victim), QByteArray("precious"));
        QCOMPARE(readFile(Paths::supportFolder() + QStringLiteral("/victim.txt")), QByteArray("precious"));
        // Clearing empties the tray but leaves its folder, which the "." row would otherwise have
        // removed.
        QVERIFY(QDir(trayFolder()).exists());
    }

    void clearAllDeletesEveryCopy()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("a.txt"))),
                         QUrl::fromLocalFile(source(QStringLiteral("b.txt")))});
        // Taken before clearing, since the paths of the copies are worked out from these rows
        // afterwards.
        const QList<TrayFile> before = m_store->items();
        m_store->clearAll();
        QVERIFY(m_store->items().isEmpty());
        for (const TrayFile& file : before)
            QVERIFY(!QFile::exists(m_store->storedPath(file)));
        // An empty tray is stored as an empty array; the index file itself is not removed.
        QCOMPARE(JsonFile::readArray(indexPath())->size(), 0);
    }

    void copyPutsTheStoredFileURLOnTheClipboard()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("a.txt")))});
        const TrayFile file = m_store->items().first();
        m_store->copy(file);
        const QList<QUrl> urls = m_pasteboard.readURLs(true);
        QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile(m_store->storedPath(file))});
        // File managers that read this format expect the action on the first line and the encoded
        // URLs after it. The plain URL list alone would not tell them copy from cut.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("x-special/gnome-copied-files")),
                 "copy\n" + urls.first().toEncoded());

        // A known text on the clipboard makes it visible whether the second copy() touches it.
        QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
        QFile::remove(m_store->storedPath(file));
        // With the stored file gone, copy() must leave the clipboard as it was and not put a dead
        // URL on it.
        m_store->copy(file);
        QCOMPARE(m_pasteboard.readString(), std::optional<QString>(QStringLiteral("unchanged")));
    }

    void openAndRevealReachOnlyACopyThatIsThere()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("notes.txt")))});
        const TrayFile file = m_store->items().first();
        const QString path = m_store->storedPath(file);
        m_store->open(file.id);
        m_store->reveal(file.id);
        // The two lists differ in form: opened holds URLs as text, revealed holds plain paths.
        QCOMPARE(m_workspace.opened, QStringList{QUrl::fromLocalFile(path).toString()});
        QCOMPARE(m_workspace.revealed, QStringList{path});

        QFile::remove(path);
        m_store->open(file.id);
        m_store->reveal(file.id);
        // An unknown id is ignored just as a missing copy is, so both lists stay at their one
        // earlier entry.
        m_store->open(QStringLiteral("no such id"));
        QCOMPARE(m_workspace.opened.size(), 1);
        QCOMPARE(m_workspace.revealed.size(), 1);
    }

    void imageThumbnailIsScaledInProcessAspectFit()
    {
        // The picture is 100 × 50. Fitted into 80 × 80 pixels it becomes 80 × 40, centred, with 20
        // transparent rows above and below.
        QImage wide(100, 50, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        QVERIFY(wide.save(m_outside.filePath(QStringLiteral("wide.png"))));
        ingestNow({QUrl::fromLocalFile(m_outside.filePath(QStringLiteral("wide.png")))});

        QTRY_VERIFY(m_store->thumbnails().contains(m_store->items().first().id));
        const QImage thumbnail = m_store->thumbnails().value(m_store->items().first().id);
        QCOMPARE(thumbnail.size(), QSize(80, 80)); // 40 × 40 points at scale 2
        QCOMPARE(thumbnail.devicePixelRatio(), 2.0);
        // Row 10 lies in the transparent band above the picture. The two checks that follow hit
        // its centre and its left edge, so it fills the full width and is not cropped.
        QCOMPARE(thumbnail.pixelColor(40, 10).alpha(), 0);
        QCOMPARE(thumbnail.pixelColor(40, 40), QColor(Qt::red));
        QCOMPARE(thumbnail.pixelColor(0, 40), QColor(Qt::red));
        // The store scales image files by itself, so the thumbnailer has not been asked for this
        // one.
        QVERIFY(m_thumbnailer->requestedPaths().isEmpty());
    }

    // A drop lists its files at once; they are copied in on a worker, then
    // get their thumbnails, reach the index and the inbox. Nothing is opened
    // or copied from a file still on its way; a file whose copy fails leaves.
    void droppedRowsShowAtOnceAndFillIn()
    {
        QImage square(64, 64, QImage::Format_ARGB32);
        square.fill(Qt::green);
        QVERIFY(square.save(m_outside.filePath(QStringLiteral("square.png"))));
        // A pipe cannot be copied in.
        const QString pipe = m_outside.filePath(QStringLiteral("pipe"));
        QFile::remove(pipe);
        // The pipe lets the copy of one file fail while its neighbour in the same drop succeeds.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const int alertsBefore = alertCount();
        // The checks up to the wait depend on no event loop running in between: they see the tray
        // with the copying still unfinished.
        m_store->ingest({QUrl::fromLocalFile(m_outside.filePath(QStringLiteral("square.png"))),
                         QUrl::fromLocalFile(pipe)});
        QCOMPARE(names(m_store->items()), (QStringList{QStringLiteral("square.png"), QStringLiteral("pipe")}));
        QVERIFY(m_store->copying());
        // The row is there but its copy is not complete, so opening it must do nothing.
        m_store->open(m_store->items().first().id);
        QVERIFY(m_workspace.opened.isEmpty());
        QVERIFY(m_store->thumbnails().isEmpty());

        QTRY_VERIFY(!m_store->copying());
        // The failed row leaves without taking the good one along. The index and the alert come
        // after this, so they count one file.
        QCOMPARE(names(m_store->items()), QStringList{QStringLiteral("square.png")});
        const TrayFile file = m_store->items().first();
        QTRY_VERIFY(m_store->thumbnails().contains(file.id));
        QCOMPARE(m_store->thumbnails().value(file.id).pixelColor(40, 40), QColor(Qt::green));
        QCOMPARE(JsonFile::readArray(indexPath())->size(), 1);
        QCOMPARE(alertCount(), alertsBefore + 1);
        // The same call that was ignored before works once the copy is in.
        m_store->open(file.id);
        QCOMPARE(m_workspace.opened.size(), 1);
    }

    void otherFilesAskTheThumbnailerOnce()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("notes.txt")))});
        const TrayFile file = m_store->items().first();
        // Ingesting has already asked for this thumbnail. A second request while the first is
        // pending is not passed on, so one path is recorded.
        m_store->requestThumbnail(file);
        QCOMPARE(m_thumbnailer->requestedPaths(), QStringList{m_store->storedPath(file)});

        // A null image means that no thumbnail could be made. Nothing is stored, and the file may
        // be asked for again: the next request is passed on and becomes the one pending.
        m_thumbnailer->answer(QImage());
        QTest::qWait(10);
        QVERIFY(m_store->thumbnails().isEmpty());
        m_store->requestThumbnail(file);
        QCOMPARE(m_thumbnailer->pendingCount(), 1);

        QImage picture(80, 80, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        m_thumbnailer->answer(picture);
        QTRY_COMPARE(m_store->thumbnails().value(file.id), picture);
        // With a thumbnail at hand the request stops in the store, and nothing is pending.
        m_store->requestThumbnail(file);
        QCOMPARE(m_thumbnailer->pendingCount(), 0);
        QCOMPARE(m_store->fileIcon(file).size(), QSize(80, 80));
    }

    void modelFollowsTheTrayRowByRow()
    {
        // Attached before the drop, so that the insertion of the rows is recorded too.
        ModelRecorder recorder(m_store->itemModel());
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("a.txt"))),
                         QUrl::fromLocalFile(source(QStringLiteral("b.txt")))});
        const TrayFile first = m_store->items().first();
        QCOMPARE(recorder.column("originalName"), (QVariantList{"a.txt", "b.txt"}));
        QCOMPARE(recorder.column("fileUrl").first().toUrl(), QUrl::fromLocalFile(m_store->storedPath(first)));
        // Taken while the thumbnail is still pending, when picture() falls back to the file icon.
        const QUrl iconSource = recorder.column("thumbnailSource").first().toUrl();
        QCOMPARE(m_store->picture(first.id), m_store->fileIcon(first));

        QImage picture(80, 80, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        m_thumbnailer->answer(picture);
        QTRY_COMPARE(m_store->picture(first.id), picture);
        // Both files arrive as one insertion. The thumbnail then changes one role of one row and
        // does not reset the model, which keeps the other row undisturbed in a view.
        QCOMPARE(recorder.take(), (QStringList{"insert 0..1", "change 0..0 thumbnailSource"}));
        // The source has to change along with the picture: an image view that sees the same URL
        // has no reason to load it again.
        QVERIFY(recorder.column("thumbnailSource").first().toUrl() != iconSource);

        m_store->remove(first.id);
        // take() also empties the record, so the earlier insertion and change do not show up here.
        QCOMPARE(recorder.take(), QStringList{"remove 0..0"});
        QVERIFY(m_store->picture(first.id).isNull());
    }

    void thumbnailOfARemovedFileIsDropped()
    {
        ingestNow({QUrl::fromLocalFile(source(QStringLiteral("notes.txt")))});
        const TrayFile file = m_store->items().first();
        QCOMPARE(m_thumbnailer->pendingCount(), 1);
        // Removed while its thumbnail is still pending, so the answer below arrives for an id that
        // the store no longer knows.
        m_store->remove(file.id);
        QImage picture(80, 80, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        // Created after the removal, so a signal sent by remove() itself is not counted.
        QSignalSpy published(m_store.get(), &FileTrayStore::thumbnailsChanged);
        m_thumbnailer->answer(picture);
        QTest::qWait(20);
        QVERIFY(m_store->thumbnails().isEmpty());
        QCOMPARE(published.count(), 0);
    }

    void linuxThumbnailerReadsTheFreedesktopCache()
    {
        const QString file = source(QStringLiteral("report.pdf"), "%PDF");
        // The cache stores modification times in whole seconds, so the time is cut to seconds here
        // as well.
        const qint64 mtime = QFileInfo(file).lastModified().toSecsSinceEpoch();
        QImage cached(128, 64, QImage::Format_ARGB32);
        cached.fill(Qt::green);
        // By the freedesktop convention a cache entry names its file and that file's modification
        // time inside the PNG. Both must match for the entry to count.
        cached.setText(QStringLiteral("Thumb::URI"), QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded()));
        cached.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
        const QString cachePath = LinuxThumbnailer::cachePath(file, QStringLiteral("normal"));
        QDir().mkpath(QFileInfo(cachePath).absolutePath());
        QVERIFY(cached.save(cachePath, "PNG"));

        LinuxThumbnailer thumbnailer;
        // The decision rests on the name: no file called x.jpeg was made.
        QVERIFY(thumbnailer.isImageFile(QStringLiteral("x.jpeg")));
        QVERIFY(!thumbnailer.isImageFile(QStringLiteral("report.pdf")));
        std::atomic<bool> answered = false;
        QImage result;
        // The answer may come from another thread. The image is written before the flag, so once
        // the wait below sees the flag, the result can be read.
        thumbnailer.generate(file, QSizeF(40, 40), 2, [&](QImage image) {
            result = image;
            answered = true;
        });
        QTRY_VERIFY(answered);
        // 128 × 64 fitted to 80 pixels gives 80 × 40. The thumbnailer returns the bare picture,
        // without the transparent square that the store makes for image files.
        QCOMPARE(result.size(), QSize(80, 40));
        QCOMPARE(result.pixelColor(1, 1), QColor(Qt::green));

        // Ten seconds off makes the entry belong to an older state of the file, though it sits at
        // the right path and names the right URI.
        cached.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime - 10));
        QVERIFY(cached.save(cachePath, "PNG"));
        QVERIFY2(LinuxThumbnailer::cachedThumbnail(file, 80).isNull(), "a stale entry does not count");
        // An icon is there even when no thumbnail is, at the full 40 points times scale 2.
        QCOMPARE(thumbnailer.icon(file, QSizeF(40, 40), 2).size(), QSize(80, 80));
    }
};

TESSERMOOR_TEST_MAIN(TrayTests)
#include "TrayTests.moc"
