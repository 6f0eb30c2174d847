/*
 * Tests the alert inbox against a fake notification service and the JSON file it keeps. Each test
 * gets a store that has not been started and a path with no file, so it can first write a file and
 * then let start() load it. Most checks compare the list in memory with what reached the disk, the
 * banners the fake recorded or the signals sent. Where a test must tell whether a save took place,
 * it puts a marker in the file after loading and looks whether the marker survives. The last table
 * covers the wording of an alert's age, which needs no store.
 */
#include "Foundation/Logging.h"
#include "Foundation/ReferenceDate.h"
#include "Foundation/Uuid.h"
#include "Alerts/NotchInboxStore.h"
#include "support/FakeSystemNotifications.h"
#include "support/LogCapture.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

// Stands for std::nullopt in a table of strings, so that a missing warning and an empty one can be
// tested apart.
const QString absent = QStringLiteral("<absent>");

// A file that cannot be opened reads as empty, the same as one with no content; tests that care
// about the difference ask QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file. The QFile closes at the end of the function, so the content is on disk
// before the store reads it.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Anything that is not a JSON array comes back as an empty one, so a bad file shows up as a wrong
// size.
QJsonArray storedArray(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).array();
}

// Has the six keys the loader insists on. The time is in seconds from the start of 2001 in UTC, so
// 0.5 is half a second into that year.
QJsonObject alertObject(const QString& id, const QString& kind, bool isRead)
{
    return {{"id", id},       {"kind", kind},     {"title", "Title " + id},
            {"body", "Body"}, {"createdAt", 0.5}, {"isRead", isRead}};
}

} // namespace

// The fake service lasts for the whole run and is reset by init; the store is new for each test
// and, being built on the fake, is dropped in cleanup.
class InboxStoreTests : public QObject {
    Q_OBJECT

private:
    FakeSystemNotifications m_notifications;
    std::unique_ptr<NotchInboxStore> m_store;

    QString path() const { return m_store->filePath(); }

private Q_SLOTS:
    void init()
    {
        m_notifications.banners.clear();
        m_notifications.authorizationRequests = 0;
        m_notifications.status = SystemNotifications::authorized;
        // The store comes first because it is the one that knows the path. Removing the files
        // afterwards is early enough, as they are read in start().
        m_store = std::make_unique<NotchInboxStore>(m_notifications);
        QFile::remove(path());
        // The copy kept of a bad file goes too, or one left by an earlier row could satisfy the
        // check for it.
        QFile::remove(path() + QStringLiteral(".unreadable"));
    }

    void cleanup() { m_store.reset(); }

    void keepsTheNewestForty()
    {
        m_store->start();
        // One more than the limit. New alerts go to the front, so the list ends up as 41 down to
        // 2, and "1" is the one that falls off.
        for (int i = 1; i <= 41; ++i)
            m_store->post(NotchAlert::Kind::System, QString::number(i), QString(), false);
        QCOMPARE(m_store->items().size(), 40);
        QCOMPARE(m_store->items().first().title, QStringLiteral("41"));
        QCOMPARE(m_store->items().last().title, QStringLiteral("2"));
        const QJsonArray stored = storedArray(path());
        QCOMPARE(stored.size(), 40);
        QCOMPARE(stored.first()[QStringLiteral("title")].toString(), QStringLiteral("41"));
        // A posted alert starts out unread.
        QCOMPARE(m_store->unreadCount(), 40);
    }

    void modelFollowsTheInboxRowByRow()
    {
        m_store->start();
        // Attached after start(), so the record holds just the changes made below.
        ModelRecorder recorder(m_store->itemModel());
        m_store->post(NotchAlert::Kind::System, QStringLiteral("first"), QString(), false);
        m_store->post(NotchAlert::Kind::Tray, QStringLiteral("second"), QString(), false);
        // The list is newest first, so the alert posted first is the last one.
        const QString first = m_store->items().last().id;
        m_store->markRead(first);
        m_store->dismiss(m_store->items().first().id);
        // By now the one alert left is already read, so this must not report a change.
        m_store->markAllRead();
        // Both posts insert at row 0, which moves "first" to row 1, where it is marked read.
        // Dismissing "second" then removes row 0. There is no fifth entry, because markAllRead had
        // nothing to do.
        QCOMPARE(recorder.take(), (QStringList{"insert 0..0", "insert 0..0", "change 1..1 isRead", "remove 0..0"}));
        QCOMPARE(recorder.column("id"), QVariantList{first});
        QCOMPARE(recorder.column("title"), QVariantList{QStringLiteral("first")});
        QCOMPARE(recorder.column("isRead"), QVariantList{true});
        QCOMPARE(m_store->property("items").value<QAbstractItemModel*>(), m_store->itemModel());
    }

    void trayTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("title"); // empty: nothing posted
        QTest::addColumn<QString>("body");
        QTest::newRow("one file") << 1 << QStringList{"a.txt"} << "File added to tray"
                                  << "a.txt";
        QTest::newRow("three names") << 3 << QStringList{"a", "b", "c"} << "3 files added to tray"
                                     << "a, b, c";
        // Three names are shown, and the ellipsis says that there are more.
        QTest::newRow("five names") << 5 << QStringList{"a", "b", "c", "d", "e"} << "5 files added to tray"
                                    << QStringLiteral("a, b, c\u2026");
        QTest::newRow("no names") << 2 << QStringList{} << "2 files added to tray"
                                  << "Ready in the Files tab.";
        // The ellipsis goes by the names given, not by the count: twelve files with two names show
        // both names and nothing after them.
        QTest::newRow("twelve") << 12 << QStringList{"x", "y"} << "12 files added to tray"
                                << "x, y";
        // With a count of zero or less nothing is posted, even if names come along.
        QTest::newRow("none") << 0 << QStringList{"a"} << QString() << QString();
        QTest::newRow("negative") << -1 << QStringList{"a"} << QString() << QString();
    }

    void trayTexts()
    {
        QFETCH(int, count);
        QFETCH(QStringList, names);
        QFETCH(QString, title);
        QFETCH(QString, body);
        m_store->start();
        m_store->noteTrayAdded(count, names);
        if (title.isEmpty()) {
            QVERIFY(m_store->items().isEmpty());
            // No file at all, rather than one with an empty list: the call ends before anything is
            // saved.
            QVERIFY(!QFile::exists(path()));
            return;
        }
        QCOMPARE(m_store->items().size(), 1);
        const NotchAlert& alert = m_store->items().first();
        QCOMPARE(alert.kind, NotchAlert::Kind::Tray);
        QCOMPARE(alert.title, title);
        QCOMPARE(alert.body, body);
        // The caller never asks for a banner here; an alert about the tray requests one by itself.
        QCOMPARE(m_notifications.banners.size(), 1);
    }

    void captureWarnings_data()
    {
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("posted"); // oldest first
        QTest::newRow("same twice") << QStringList{"lost", "lost"} << QStringList{"lost"};
        // Only a repeat of the warning directly before it is held back. "lost" after "gone" counts
        // as news again.
        QTest::newRow("another in between")
            << QStringList{"lost", "gone", "lost"} << QStringList{"lost", "gone", "lost"};
        // An empty or missing warning means that the trouble is over. It posts nothing itself, but
        // the next "lost" is reported again.
        QTest::newRow("empty resets") << QStringList{"lost", "", "lost"} << QStringList{"lost", "lost"};
        QTest::newRow("absent resets") << QStringList{"lost", absent, "lost"} << QStringList{"lost", "lost"};
        QTest::newRow("only empty") << QStringList{"", absent} << QStringList{};
    }

    void captureWarnings()
    {
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, posted);
        m_store->start();
        for (const QString& warning : warnings)
            m_store->noteCaptureWarning(warning == absent ? std::nullopt : std::optional(warning));
        QStringList bodies;
        for (const NotchAlert& alert : m_store->items()) {
            QCOMPARE(alert.kind, NotchAlert::Kind::Audio);
            QCOMPARE(alert.title, QStringLiteral("Audio permission"));
            // The items run from newest to oldest, so prepending gives the order in which they
            // were posted, as the table has it.
            bodies.prepend(alert.body);
        }
        QCOMPARE(bodies, posted);
        // One banner for each alert posted, so a repeat that was held back does not pop up either.
        QCOMPARE(m_notifications.banners.size(), posted.size());
    }

    void fileFormat()
    {
        m_store->start();
        // Taken on both sides of the post, to bracket a creation time the test cannot know
        // exactly.
        const double before = ReferenceDate::now();
        m_store->post(NotchAlert::Kind::System, QStringLiteral("Worldwide share ready"), QStringLiteral("x \"y\""),
                      false);
        const double after = ReferenceDate::now();

        const QByteArray content = readFile(path());
        const QJsonArray array = QJsonDocument::fromJson(content).array();
        // Writing the parsed array again in compact form has to give the same bytes, which pins
        // down the spacing and the order of the keys as well as the values.
        QCOMPARE(content, QJsonDocument(array).toJson(QJsonDocument::Compact));
        QCOMPARE(array.size(), 1);
        const QJsonObject object = array.first().toObject();
        // QJsonObject lists its keys sorted, so this fails for an extra key as well as for a
        // missing one.
        QCOMPARE(object.keys(), (QStringList{"body", "createdAt", "id", "isRead", "kind", "title"}));
        QVERIFY(Uuid::isCanonical(object["id"].toString()));
        QCOMPARE(object["kind"].toString(), QStringLiteral("system"));
        QCOMPARE(object["title"].toString(), QStringLiteral("Worldwide share ready"));
        QCOMPARE(object["body"].toString(), QStringLiteral("x \"y\""));
        QVERIFY(object["createdAt"].isDouble());
        // The millisecond of slack is for the conversion to a date with whole milliseconds, which
        // may land just outside the bracket.
        QVERIFY(object["createdAt"].toDouble() >= before - 0.001 && object["createdAt"].toDouble() <= after + 0.001);
        // The fallback is true, so a missing value or one that is not a boolean fails here rather
        // than passing as false.
        QCOMPARE(object["isRead"].toBool(true), false);

        // A second store on the same file has to come up with equal alerts, the creation time
        // included.
        NotchInboxStore reopened(m_notifications);
        reopened.start();
        QCOMPARE(reopened.items(), m_store->items());
    }

    void readsEveryKindAndKeepsFileOrder()
    {
        QJsonArray array;
        // The names written here are the ones the file uses, so changing one in the store would
        // make existing files unreadable.
        for (const char* kind : {"tray", "clipboard", "audio", "system"})
            array.append(alertObject(QString::fromLatin1(kind), QString::fromLatin1(kind), false));
        writeFile(path(), QJsonDocument(array).toJson());
        m_store->start();
        QCOMPARE(m_store->items().size(), 4);
        const QList<NotchAlert::Kind> kinds
            = {NotchAlert::Kind::Tray, NotchAlert::Kind::Clipboard, NotchAlert::Kind::Audio, NotchAlert::Kind::System};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m_store->items()[i].kind, kinds[i]);
        // The stored 0.5 counts from midnight UTC on 1 January 2001.
        QCOMPARE(m_store->items().first().createdAt,
                 QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0, 500), QTimeZone::utc()));
    }

    void malformedFileStartsEmptyAndIsReplaced_data()
    {
        const QJsonObject good = alertObject("A", "tray", false);
        // Each helper changes a copy of the valid entry in one place, so a row can fail for a
        // single reason.
        auto without = [&](const char* key) {
            QJsonObject o = good;
            o.remove(QLatin1String(key));
            return o;
        };
        auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject o = good;
            o[QLatin1String(key)] = value;
            return o;
        };
        // The valid entry goes first, so the rows built with this show that one bad entry turns
        // down the whole file, not just itself.
        auto file = [&](const QJsonObject& bad) { return QJsonDocument(QJsonArray{good, bad}).toJson(); };

        QTest::addColumn<QByteArray>("content");
        // Cut off in the middle of an entry, as a write that was interrupted would leave it.
        QTest::newRow("not json") << QByteArray("[{\"id\":");
        // A valid entry without the array around it.
        QTest::newRow("not an array") << QJsonDocument(good).toJson();
        QTest::newRow("entry not an object") << QByteArray("[1]");
        for (const char* key : {"id", "kind", "title", "body", "createdAt", "isRead"})
            QTest::newRow(qPrintable(QStringLiteral("missing %1").arg(key))) << file(without(key));
        QTest::newRow("id a number") << file(with("id", 7));
        QTest::newRow("title null") << file(with("title", QJsonValue::Null));
        // Types are not converted: a number in quotes is refused, and so is the 0 for isRead in
        // the next row.
        QTest::newRow("createdAt text") << file(with("createdAt", "0.5"));
        QTest::newRow("isRead a number") << file(with("isRead", 0));
        QTest::newRow("unknown kind") << file(with("kind", "share"));
        // Kinds are matched with their case, so "Tray" is as unknown as "share".
        QTest::newRow("kind wrong case") << file(with("kind", "Tray"));
    }

    void malformedFileStartsEmptyAndIsReplaced()
    {
        QFETCH(QByteArray, content);
        writeFile(path(), content);
        // In place before start(), so that a warning given while loading is counted.
        LogCapture log(lcNotifications());
        m_store->start();
        QVERIFY(m_store->items().isEmpty());
        // Loading leaves the bad file as it was; the next save is what replaces it.
        QCOMPARE(readFile(path()), content);

        m_store->post(NotchAlert::Kind::System, QStringLiteral("Login Items"), QString(), false);
        const QJsonArray stored = storedArray(path());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()[QStringLiteral("title")].toString(), QStringLiteral("Login Items"));
        // What the user had is kept beside it.
        QCOMPARE(readFile(path() + QStringLiteral(".unreadable")), content);
        // One warning for the load and the save that follows, taken together.
        QCOMPARE(log.warnings().size(), 1);
    }

    // However long the file grew, only the newest forty are read.
    void loadKeepsTheNewestForty()
    {
        QJsonArray array;
        for (int i = 0; i < 1000; ++i)
            array.append(alertObject(QString::number(i), QStringLiteral("system"), false));
        writeFile(path(), QJsonDocument(array).toJson(QJsonDocument::Compact));
        m_store->start();
        QCOMPARE(m_store->items().size(), NotchInboxStore::limit);
        // The entries share one creation time, so their place in the file decides: the front
        // counts as newest, and ids 0 to 39 stay.
        QCOMPARE(m_store->items().first().id, QStringLiteral("0"));
        QCOMPARE(m_store->items().last().id, QStringLiteral("39"));
    }

    void writesOnlyWhenTheRulesSay_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("published");
        QTest::newRow("markRead read") << "markRead"
                                       << "READ" << false << 3 << 2 << false;
        QTest::newRow("markRead unknown") << "markRead"
                                          << "NONE" << false << 3 << 2 << false;
        // The id is listed twice, both times unread, and one call marks just one of them: the
        // unread count goes from 2 to 1.
        QTest::newRow("markRead unread") << "markRead"
                                         << "UNREAD" << true << 3 << 1 << true;
        QTest::newRow("markAllRead") << "markAllRead"
                                     << "" << true << 3 << 0 << true;
        // Dismissing saves even if nothing matched, but the list is announced as changed only if
        // it did change.
        QTest::newRow("dismiss unknown") << "dismiss"
                                         << "NONE" << true << 3 << 2 << false;
        // Unlike markRead, dismiss takes out each entry with the id: both go, and of three alerts
        // the one already read is left.
        QTest::newRow("dismiss twice-listed id") << "dismiss"
                                                 << "UNREAD" << true << 1 << 0 << true;
        QTest::newRow("clearAll") << "clearAll"
                                  << "" << true << 0 << 0 << true;
    }

    void writesOnlyWhenTheRulesSay()
    {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(bool, writes);
        QFETCH(int, count);
        QFETCH(int, unread);
        QFETCH(bool, published);
        // The id UNREAD appears twice on purpose, to show how the operations treat duplicates.
        const QJsonArray array{alertObject("UNREAD", "tray", false), alertObject("READ", "audio", true),
                               alertObject("UNREAD", "system", false)};
        writeFile(path(), QJsonDocument(array).toJson());
        m_store->start();
        QCOMPARE(m_store->unreadCount(), 2);
        writeFile(path(), "marker"); // only a real save replaces it
        // Created after start(), so a signal from loading is not counted.
        QSignalSpy changed(m_store.get(), &NotchInboxStore::itemsChanged);

        // Calls the method by the name in the table, so it has to be known to Qt's meta-object
        // system. Rows with an empty id call it without an argument.
        QVERIFY(QMetaObject::invokeMethod(m_store.get(), qPrintable(operation),
                                          id.isEmpty() ? QGenericArgument() : Q_ARG(QString, id)));
        QCOMPARE(readFile(path()) != "marker", writes);
        QCOMPARE(m_store->items().size(), count);
        QCOMPARE(m_store->unreadCount(), unread);
        if (writes)
            QCOMPARE(storedArray(path()).size(), count);
        // One operation announces itself once at most, even when it changes several alerts.
        QCOMPARE(changed.count(), published ? 1 : 0);
    }

    void markAllReadWithNothingUnreadWritesNothing()
    {
        writeFile(path(), QJsonDocument(QJsonArray{alertObject("READ", "tray", true)}).toJson());
        m_store->start();
        // Put there after loading, so it disappears if markAllRead saves. With an unread alert in
        // the list it would.
        writeFile(path(), "marker");
        m_store->markAllRead();
        QCOMPARE(readFile(path()), QByteArray("marker"));
    }

    void bannersFollowShouldBannerAndAskPermissionOnce_data()
    {
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("shouldBanner");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("collapsed") << true << true << true;
        QTest::newRow("expanded") << true << false << false;
        QTest::newRow("no banner wanted") << false << true << false;
    }

    void bannersFollowShouldBannerAndAskPermissionOnce()
    {
        QFETCH(bool, banner);
        QFETCH(bool, shouldBanner);
        QFETCH(bool, delivered);
        m_store->start();
        // Waits for the answer to the query begun by start(), so the posts below meet a known
        // state.
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::authorized));
        m_store->setShouldBanner([&] { return shouldBanner; });
        m_store->post(NotchAlert::Kind::System, QStringLiteral("One"), QStringLiteral("first"), banner);
        m_store->post(NotchAlert::Kind::System, QStringLiteral("Two"), QStringLiteral("second"), banner);
        // The alerts are kept in the list whether or not a banner is shown for them.
        QCOMPARE(m_store->items().size(), 2);
        QCOMPARE(m_notifications.banners.size(), delivered ? 2 : 0);
        // Two banners, but permission is requested once, with the first. Without a banner it is
        // not requested at all.
        QCOMPARE(m_notifications.authorizationRequests, delivered ? 1 : 0);
        if (delivered) {
            // The banner carries the alert's own id, and the newest alert is at the front of the
            // list.
            QCOMPARE(m_notifications.banners.last().identifier, m_store->items().first().id);
            QCOMPARE(m_notifications.banners.last().title, QStringLiteral("Two"));
            QCOMPARE(m_notifications.banners.last().body, QStringLiteral("second"));
        }
        m_store->requestAuthorizationIfNeeded();
        m_store->requestAuthorizationIfNeeded();
        // One in each row. Where banners went out, that was the request made earlier; in the other
        // rows the first of these two calls makes it and the second adds nothing.
        QCOMPARE(m_notifications.authorizationRequests, 1);
    }

    void authorizationFollowsThePlatform()
    {
        m_notifications.status = SystemNotifications::denied;
        QSignalSpy changed(m_store.get(), &NotchInboxStore::authorizationChanged);
        // Until start() has asked, the state stays open whatever the service would say.
        QCOMPARE(m_store->authorization(), int(SystemNotifications::notDetermined));
        m_store->start();
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::denied));
        // The fake changes without telling anyone, so the store learns of it through the request
        // below.
        m_notifications.status = SystemNotifications::authorized;
        m_store->requestAuthorizationIfNeeded();
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::authorized));
        // From undetermined to denied, then from denied to authorized.
        QCOMPARE(changed.count(), 2);
    }

    // A notification service that starts or stops later is noticed.
    void authorizationFollowsTheServiceComingAndGoing()
    {
        m_notifications.status = SystemNotifications::denied;
        m_store->start();
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::denied));
        // Unlike setting the status directly, this also announces the change, so the store follows
        // without a request.
        m_notifications.changeService(SystemNotifications::authorized);
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::authorized));
        m_notifications.changeService(SystemNotifications::denied);
        QTRY_COMPARE(m_store->authorization(), int(SystemNotifications::denied));
        QVERIFY(m_store->bannersDenied());
    }

    void whenTexts_data()
    {
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<QString>("text");
        // Local times, so the table reads the same in every time zone.
        const QDate today(2026, 6, 17);
        const auto at = [](QDate date, int hour, int minute, int second = 0) {
            return QDateTime(date, QTime(hour, minute, second));
        };
        // The table is read against the fixed time of 15:30 on 17 June 2026, a Wednesday.
        QTest::newRow("seconds ago") << at(today, 15, 29, 40) << "now";
        QTest::newRow("59 s ago") << at(today, 15, 29, 1) << "now";
        // Exactly 60 seconds is where "now" ends; the row above, at 59, is still within it.
        QTest::newRow("a minute ago") << at(today, 15, 29, 0) << "1 min";
        QTest::newRow("5 min ago") << at(today, 15, 25, 0) << "5 min";
        QTest::newRow("59 min ago") << at(today, 14, 31, 0) << "59 min";
        // At 88 minutes the age gives way to the time of day.
        QTest::newRow("earlier today") << at(today, 14, 2) << "14:02";
        QTest::newRow("just after midnight") << at(today, 0, 10) << "00:10";
        QTest::newRow("yesterday") << at(today.addDays(-1), 14, 2) << "Yesterday 14:02";
        // The calendar day decides, not the hours gone by: this is less than 16 hours ago and
        // still yesterday.
        QTest::newRow("late yesterday") << at(today.addDays(-1), 23, 59) << "Yesterday 23:59";
        // Three days back is near enough for the weekday; the next row, at two weeks, gets the
        // date without a time.
        QTest::newRow("this week") << at(QDate(2026, 6, 14), 9, 5) << "Sun 09:05";
        QTest::newRow("this year") << at(QDate(2026, 6, 3), 9, 5) << "3 Jun";
        // The year is added once it differs from the current one, though this is less than six
        // months ago.
        QTest::newRow("last year") << at(QDate(2025, 12, 24), 20, 0) << "24 Dec 2025";
        // Ten minutes ahead of the current time. A negative age reads as "now" rather than as a
        // negative number of minutes.
        QTest::newRow("clock set back") << at(today, 15, 40) << "now";
    }

    void whenTexts()
    {
        QFETCH(QDateTime, createdAt);
        QFETCH(QString, text);
        const QDateTime now(QDate(2026, 6, 17), QTime(15, 30));
        // Both times go in as UTC while the table expects local ones, so whenText has to convert
        // them before it picks the day and the hour.
        QCOMPARE(NotchAlert::whenText(createdAt.toUTC(), now.toUTC()), text);
    }
};

TESSERMOOR_TEST_MAIN(InboxStoreTests)
#include "InboxStoreTests.moc"
