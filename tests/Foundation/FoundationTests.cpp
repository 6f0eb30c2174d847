/*
 * Tests the building blocks the rest of the program stands on: queues and worker threads, bounded
 * file reading, JSON lists, preferences, and small helpers for enums, dates, UUIDs and paths. The
 * file tests share a few helpers that write raw bytes, run the class under test and compare the
 * raw bytes afterwards, so the layout on disk is checked as well as the values. Several list tests
 * use the same path, so they remove or overwrite what an earlier one left. Log captures count the
 * warnings, since some failures must be reported once and not at every attempt.
 */
#include "Foundation/EnumNames.h"
#include "Foundation/JsonFile.h"
#include "Foundation/Logging.h"
#include "Foundation/Paths.h"
#include "Foundation/Preferences.h"
#include "Foundation/PreferencesFile.h"
#include "Foundation/ReferenceDate.h"
#include "Foundation/RepeatedFailures.h"
#include "Foundation/RegularFile.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/WorkerPool.h"
#include "Foundation/Uuid.h"
#include "support/LogCapture.h"
#include "support/ReplaceCounter.h"
#include "support/TestMain.h"

#include <QDataStream>
#include <QJsonObject>
#include <QSettings>

#include <atomic>
#include <future>
#include <sys/stat.h>
#include <chrono>
#include <set>
#include <thread>

namespace Sample {
Q_NAMESPACE
enum class Action { Url, MuteAll, OpenModule };
// Registers the keys with the namespace's meta-object, which makes their names available at run
// time.
Q_ENUM_NS(Action)
} // namespace Sample

namespace {

// A record as the stores keep them, counting how many were decoded.
struct Note {
    QString text;

    bool operator==(const Note&) const = default;
    QJsonObject toJson() const { return {{QStringLiteral("text"), text}}; }
    static std::optional<Note> fromJson(const QJsonValue& value)
    {
        // Counted before the check, so a refused record counts as decoded too.
        ++decoded;
        const QJsonValue text = value.toObject().value(QStringLiteral("text"));
        // A missing text and one that is not a string are both refused; nothing is converted.
        if (!text.isString())
            return std::nullopt;
        return Note{text.toString()};
    }

    // Shared by the whole program, so a test that reads it sets it to zero first.
    static inline int decoded = 0;
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that is missing or cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void writeContents(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QVERIFY and QCOMPARE return without a value when they fail, so a helper using them has to
    // return void.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Values of every type the program keeps in its preferences, with the
// characters Qt's INI layout escapes.
QVariantMap storedPreferences()
{
    // The volume is a float, not a double, and the type has to survive as well as the value.
    const QVariantMap level{{QStringLiteral("v"), 0.25f}, {QStringLiteral("m"), true}};
    // The awkward ones each touch a rule of the INI layout: a slash in a key makes a section, a
    // leading @ marks a typed value, blanks at the ends need quotes, and a comma separates list
    // entries.
    return {
        {QStringLiteral("appLevels"),
         QVariantMap{{QStringLiteral("org.example.Player"), level},
                     {QStringLiteral("app with spaces/and=signs \u00e9"), QVariantMap{{QStringLiteral("v"), 0.0f}}}}},
        {QStringLiteral("islandModule"), QStringLiteral("media")},
        {QStringLiteral("didShowMixer"), true},
        {QStringLiteral("notchWidth"), 212.5},
        {QStringLiteral("level"), 100},
        {QStringLiteral("pairingKey"), QStringLiteral("k3y, with; = signs")},
        {QStringLiteral("padded"), QStringLiteral("  both ends  ")},
        {QStringLiteral("escapes"), QStringLiteral("say \"hi\"\\ tab\tline\nend\a0")},
        {QStringLiteral("at"), QStringLiteral("@Variant(not one)")},
        {QStringLiteral("unicode"), QStringLiteral("Gr\u00fc\u00dfe \U0001F3A7")},
        {QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral(" b c"), QStringLiteral("d,e")}},
        {QStringLiteral("Window/width"), 300},
        {QStringLiteral("odd key%/x"), QStringLiteral("y")},
    };
}

QString listPath(const QString& name = QStringLiteral("notes.json"))
{
    return Paths::storeFolder(QStringLiteral("Lists")) + QLatin1Char('/') + name;
}

} // namespace

class FoundationTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serialQueueRunsInOrderOnOneThread()
    {
        // `i` is captured by value, since the loop has moved on by the time a job runs; the
        // containers are captured by reference and outlive the queue's work.
        SerialQueue queue(QStringLiteral("app.tessermoor.test"));
        std::vector<int> order;
        std::set<std::thread::id> threads;
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
        // Works as a barrier: it returns after the hundred jobs queued before it, so the results
        // can be read here without a lock.
        queue.sync([] {});
        QCOMPARE(int(order.size()), 100);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QCOMPARE(int(threads.size()), 1);
        QVERIFY(!threads.count(std::this_thread::get_id()));
    }

    void serialQueueSyncFromItsOwnThreadRunsInline()
    {
        SerialQueue queue(QStringLiteral("app.tessermoor.test"));
        bool ran = false;
        // If the inner sync() were queued, it would wait for the job it is called from and never
        // return.
        queue.sync([&] { queue.sync([&] { ran = queue.isCurrent(); }); });
        QVERIFY(ran);
    }

    void serialQueueFinishesPendingWorkWhenDestroyed()
    {
        std::atomic<int> done = 0;
        {
            // The queue's destructor runs at the end of this block, with most of the five 10 ms
            // jobs still waiting; the count is read after it.
            SerialQueue queue(QStringLiteral("app.tessermoor.test"));
            for (int i = 0; i < 5; ++i)
                queue.async([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    ++done;
                });
        }
        QCOMPARE(done.load(), 5);
    }

    // Jobs that never return (a FIFO, a hung mount) cost their caller the
    // time limit and no more: the result is dropped, later jobs still run
    // on a thread that replaces the stuck one, and the pool ends at once.
    void workerPoolDropsAJobPastItsLimitAndNeverWaits()
    {
        std::promise<void> release;
        // The blocking jobs take a copy of the shared future, so it stays valid for them after the
        // pool has gone.
        std::shared_future<void> released = release.get_future().share();
        std::mutex mutex;
        std::vector<std::optional<int>> settled(3);
        std::atomic<int> count = 0;
        std::atomic<bool> queuedRan = false;
        const auto record = [&](int slot) {
            return [&, slot](std::optional<int> value) {
                std::lock_guard lock(mutex);
                // -1 stands for "settled without a value", which keeps a dropped job apart from a
                // slot that was never settled.
                settled[slot] = value ? value : std::optional<int>(-1);
                // Raised after the slot is written, so whoever sees the new count can read the
                // slot.
                ++count;
            };
        };
        // One worker, with room for one more thread to take the place of a stuck one, as the steps
        // below use up.
        auto pool = std::make_unique<WorkerPool>(QStringLiteral("test"), 1, 1);
        // The job blocks until `release` is set, well past its 20 ms, so it settles empty while
        // its thread stays stuck.
        pool->start<int>(std::chrono::milliseconds(20), [released] { released.wait(); return 1; }, record(0));
        QTRY_COMPARE(count.load(), 1);
        QCOMPARE(*settled[0], -1);
        QCOMPARE(pool->stuck(), 1);
        // The ten-minute limit rules out a timeout: this job settles with 2 because a fresh thread
        // runs it.
        pool->start<int>(std::chrono::minutes(10), [] { return 2; }, record(1));
        QTRY_COMPARE(count.load(), 2);
        QCOMPARE(*settled[1], 2);

        // Both threads busy now: a job queued behind them past its limit
        // is settled empty and never started.
        pool->start<int>(std::chrono::milliseconds(20), [released] { released.wait(); return 3; }, [](auto) {});
        pool->start<int>(std::chrono::milliseconds(20), [&] { queuedRan = true; return 4; }, record(2));
        QTRY_COMPARE(count.load(), 3);
        QCOMPARE(*settled[2], -1);
        pool.reset(); // returns although two jobs still run
        // The stuck jobs may now return their values, but the pool is gone. After the pause the
        // count must still be 3 and the queued job must not have run.
        release.set_value();
        QTest::qWait(50);
        QVERIFY(!queuedRan);
        QCOMPARE(count.load(), 3);
    }

    void workerPoolSettlesOnTheMainThreadWhileItsContextLives()
    {
        WorkerPool pool(QStringLiteral("test"), 2);
        auto context = std::make_unique<QObject>();
        std::optional<QThread*> first;
        bool secondSettled = false;
        // A null pointer would mean the job settled without a value, so the one comparison below
        // checks both the result and the thread.
        pool.startFor<int>(context.get(), std::chrono::minutes(1), [] { return 1; },
                           [&](std::optional<int> value) { first = value ? QThread::currentThread() : nullptr; });
        QTRY_VERIFY(first.has_value());
        QCOMPARE(*first, QThread::currentThread());
        std::promise<void> release;
        // The job owns its future, so it depends on nothing in this function while it waits.
        pool.startFor<int>(context.get(), std::chrono::minutes(1), [done = release.get_future().share()] {
            done.wait();
            return 2;
        }, [&](auto) { secondSettled = true; });
        // The context has to go before the job is released. The other way round, the result could
        // be delivered while the context was still alive.
        context.reset();
        release.set_value();
        QTest::qWait(100);
        QVERIFY(!secondSettled);
    }

    // Pictures, icons and settings are read only from regular files within
    // a size; a FIFO with no writer must not hold the reader.
    void regularFileRefusesWhatIsNotARegularFileWithinTheLimit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("refusal");
        QTest::newRow("regular") << "regular" << int(RegularFile::Refusal::none);
        QTest::newRow("missing") << "missing" << int(RegularFile::Refusal::missing);
        QTest::newRow("fifo") << "fifo" << int(RegularFile::Refusal::notRegular);
        QTest::newRow("folder") << "folder" << int(RegularFile::Refusal::notRegular);
        QTest::newRow("device") << "device" << int(RegularFile::Refusal::notRegular);
        QTest::newRow("too large") << "large" << int(RegularFile::Refusal::tooLarge);
        QTest::newRow("symlink to a fifo") << "link" << int(RegularFile::Refusal::notRegular);
    }

    void regularFileRefusesWhatIsNotARegularFileWithinTheLimit()
    {
        QFETCH(QString, kind);
        QFETCH(int, refusal);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("file"));
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // Made for each row, because the symlink row needs it as a target.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("regular"))
            writeContents(path, "0123456789");
        else if (kind == QLatin1String("large"))
            writeContents(path, "0123456789X");
        else if (kind == QLatin1String("fifo"))
            path = fifo;
        else if (kind == QLatin1String("folder"))
            path = dir.path();
        else if (kind == QLatin1String("device"))
            path = QStringLiteral("/dev/zero");
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(fifo, path));
        // No row expects `unreadable`, so a read that left `why` untouched would be noticed.
        RegularFile::Refusal why = RegularFile::Refusal::unreadable;
        // The limit is inclusive: the ten bytes of the regular file pass, the eleven of the large
        // one do not.
        const std::optional<QByteArray> bytes = RegularFile::read(path, 10, &why);
        QCOMPARE(int(why), refusal);
        QCOMPARE(bytes.has_value(), refusal == int(RegularFile::Refusal::none));
        if (bytes)
            QCOMPARE(*bytes, QByteArray("0123456789"));
    }

    // A preferences path holding a FIFO (which would hold the first read
    // for ever), a folder or a huge file is refused and left alone; the
    // program runs on with preferences in memory.
    void preferencesRefuseWhatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("too large") << "large";
    }

    void preferencesRefuseWhatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tessermoor.conf"));
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One byte over the limit. Growing the file by resize() avoids writing that much data.
            QVERIFY(file.resize(Preferences::largestFile + 1));
        }
        const QFileInfo before(path);
        LogCapture log(lcFoundation());
        {
            Preferences preferences(path);
            QVERIFY(!preferences.isStored());
            // The refusal is reported when the object is made, before a value is asked for.
            QCOMPARE(log.count(QStringLiteral("preferences file")), 1);
            QVERIFY(!preferences.contains(QStringLiteral("level")));
            // Setting and flushing work as usual for the caller; the value is then read back from
            // memory.
            preferences.setValue(QStringLiteral("level"), 3);
            preferences.flush();
            QCOMPARE(preferences.value(QStringLiteral("level")).toInt(), 3);
        }
        const QFileInfo after(path);
        QCOMPARE(after.isFile(), before.isFile());
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.lastModified(), before.lastModified());
    }

    void jsonArrayRoundTripIsCompact()
    {
        const QString path = Paths::storeFolder(QStringLiteral("Test")) + QStringLiteral("/list.json");
        QJsonArray array{QJsonObject{{QStringLiteral("a"), 1}}, QStringLiteral("b")};
        QVERIFY(JsonFile::writeArray(path, array));
        QCOMPARE(JsonFile::readArray(path), std::optional<QJsonArray>(array));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares raw bytes: no blanks, no line breaks and no newline at the end.
        QCOMPARE(file.readAll(), QByteArray(R"([{"a":1},"b"])"));
    }

    void jsonArrayRejectsMissingMalformedAndNonArrays()
    {
        const QString folder = Paths::storeFolder(QStringLiteral("Test"));
        QVERIFY(!JsonFile::readArray(folder + QStringLiteral("/missing.json")));
        // A list cut short, valid JSON that is not a list, and a file with nothing in it.
        for (const QByteArray& content : {QByteArray("[1,"), QByteArray("{}"), QByteArray("")}) {
            QFile file(folder + QStringLiteral("/bad.json"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            // Closing writes out the buffered bytes; the reader opens the file by name and would
            // miss them otherwise.
            file.close();
            QVERIFY2(!JsonFile::readArray(file.fileName()), content.constData());
        }
    }

    void jsonListRoundTripIsCompact()
    {
        const QString path = listPath();
        // Other tests use the same path, and this one starts from a missing file, which loads as
        // an empty list.
        QFile::remove(path);
        JsonListFile<Note> file(lcFoundation);
        QVERIFY(file.load(path).isEmpty());
        const QList<Note> notes{{QStringLiteral("a")}, {QStringLiteral("b/é")}};
        QVERIFY(file.save(path, notes));
        // Neither the slash nor the accented letter is escaped; the letter is stored as UTF-8.
        QCOMPARE(contents(path), QByteArray(R"([{"text":"a"},{"text":"b/é"}])"));
        // A new object does the reading, so the records can come from the file alone.
        QCOMPARE(JsonListFile<Note>(lcFoundation).load(path), notes);
    }

    // Whatever the program cannot read is kept beside the file before the
    // first write over it, numbered after the older copies, which stay; the
    // load leaves it alone.
    void unreadableListIsSetAsideBeforeItIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("[{\"text\":");
        QTest::newRow("not an array") << QByteArray(R"({"text":"a"})");
        // A single bad record makes the whole list unreadable. Loading the two good ones would
        // lose the third at the next save.
        QTest::newRow("one bad record") << QByteArray(R"([{"text":"a"},{"text":1},{"text":"c"}])");
        QByteArray large = R"([{"text":"a"}])";
        // Blanks after the opening bracket leave the JSON valid, so the size alone gets this file
        // refused.
        large.insert(1, QByteArray(JsonFile::maximumSize, ' '));
        QTest::newRow("larger than the limit") << large;
    }

    void unreadableListIsSetAsideBeforeItIsReplaced()
    {
        QFETCH(QByteArray, content);
        const QString path = listPath();
        const QString aside = path + QStringLiteral(".unreadable");
        const QString second = aside + QStringLiteral(".1");
        const QString third = aside + QStringLiteral(".2");
        writeContents(path, content);
        // With .unreadable and .unreadable.1 taken, the next copy has to be .unreadable.2.
        writeContents(aside, "older");
        writeContents(second, "old");
        LogCapture log(lcFoundation());
        JsonListFile<Note> file(lcFoundation);
        QVERIFY(file.load(path).isEmpty());
        QVERIFY(contents(path) == content);
        // Nothing is lost by the load itself, so the warning waits for the save that sets the file
        // aside.
        QCOMPARE(log.warnings().size(), 0);

        QVERIFY(file.save(path, {{QStringLiteral("new")}}));
        QCOMPARE(contents(aside), QByteArray("older"));
        QCOMPARE(contents(second), QByteArray("old"));
        QVERIFY(contents(third) == content);
        QCOMPARE(contents(path), QByteArray(R"([{"text":"new"}])"));
        // The file now holds what this object wrote, so a second save replaces it without another
        // copy or another warning.
        QVERIFY(file.save(path, {{QStringLiteral("newer")}}));
        QVERIFY(contents(third) == content);
        QVERIFY(!QFile::exists(aside + QStringLiteral(".3")));
        QCOMPARE(log.warnings().size(), 1);
        // The next row starts from the same names, and the test after this one expects no copy
        // beside the list.
        for (const QString& kept : {aside, second, third})
            QFile::remove(kept);
    }

    void missingOrReadableListIsNeverSetAside_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("readable") << QByteArray(R"([{"text":"a"}])");
        QTest::newRow("empty array") << QByteArray("[]");
    }

    void missingOrReadableListIsNeverSetAside()
    {
        QFETCH(QByteArray, content);
        const QString path = listPath();
        QFile::remove(path);
        if (!content.isEmpty())
            writeContents(path, content);
        LogCapture log(lcFoundation());
        JsonListFile<Note> file(lcFoundation);
        file.load(path);
        // Saving an empty list over readable records makes no copy: what counts is whether the
        // file could be read, not whether records go away.
        QVERIFY(file.save(path, {}));
        QVERIFY(!QFile::exists(path + QStringLiteral(".unreadable")));
        QCOMPARE(log.warnings().size(), 0);
    }

    // The records past the limit are never decoded, so neither their number
    // nor a bad one among them matters.
    void listLimitStopsDecodingAtTheLimit()
    {
        QJsonArray array;
        // Record 60 is an empty object, which fromJson() refuses; had it been decoded, the list
        // would have been unreadable.
        for (int i = 0; i < 100; ++i)
            array.append(i == 60 ? QJsonObject() : Note{QString::number(i)}.toJson());
        const QString path = listPath();
        QVERIFY(JsonFile::writeArray(path, array));
        Note::decoded = 0;
        // A limit of 40 keeps records 0 to 39, so the last text is "39". The counter shows that
        // decoding stopped there instead of dropping the rest afterwards.
        const QList<Note> notes = JsonListFile<Note>(lcFoundation, 40).load(path);
        QCOMPARE(notes.size(), 40);
        QCOMPARE(notes.last().text, QStringLiteral("39"));
        QCOMPARE(Note::decoded, 40);
    }

    // People keep their files in another folder behind a symlink: writes go
    // to the target and the link stays.
    void listWritesFollowASymlink()
    {
        const QString target = listPath(QStringLiteral("target.json"));
        const QString link = listPath(QStringLiteral("link.json"));
        QFile::remove(link);
        // The target is unreadable on purpose, so the first save has to set it aside as well as
        // write through the link.
        writeContents(target, "[1,");
        QVERIFY(QFile::link(target, link));
        LogCapture log(lcFoundation());
        JsonListFile<Note> file(lcFoundation);
        QVERIFY(file.load(link).isEmpty());
        QVERIFY(file.save(link, {{QStringLiteral("a")}}));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contents(target), QByteArray(R"([{"text":"a"}])"));
        // The copy lies beside the target and not beside the link.
        QCOMPARE(contents(target + QStringLiteral(".unreadable")), QByteArray("[1,"));
        // The second save checks that the first one did not put a plain file in the link's place.
        QVERIFY(file.save(link, {{QStringLiteral("b")}}));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contents(target), QByteArray(R"([{"text":"b"}])"));
        QCOMPARE(log.warnings().size(), 1);
    }

    void failedListWriteIsLoggedOnce_data()
    {
        QTest::addColumn<QString>("path");
        const QString blocker = listPath(QStringLiteral("plain-file"));
        // A folder cannot be made below a plain file, and a file cannot replace a folder. Neither
        // case rests on permissions, so both also fail when the tests run as root.
        writeContents(blocker, "x");
        QTest::newRow("folder cannot be made") << blocker + QStringLiteral("/notes.json");
        const QString folder = listPath(QStringLiteral("a-folder.json"));
        QDir().mkpath(folder);
        QTest::newRow("a folder in the way") << folder;
    }

    void failedListWriteIsLoggedOnce()
    {
        QFETCH(QString, path);
        LogCapture log(lcFoundation());
        QVERIFY(!JsonListFile<Note>(lcFoundation).save(path, {{QStringLiteral("a")}}));
        QCOMPARE(log.warnings().size(), 1);
    }

    void repeatedFailuresAreNewOnlyWhenTheyChange()
    {
        // The last failure is remembered per operation: the same text again is not new, another
        // text or another operation is.
        RepeatedFailures failures;
        QVERIFY(failures.isNew(QStringLiteral("load"), QStringLiteral("refused")));
        QVERIFY(!failures.isNew(QStringLiteral("load"), QStringLiteral("refused")));
        QVERIFY(failures.isNew(QStringLiteral("move"), QStringLiteral("refused"))); // another operation
        QVERIFY(failures.isNew(QStringLiteral("load"), QStringLiteral("timed out")));
        // True once, when a failure had been remembered. That success also forgets it, so the same
        // text is new again below.
        QVERIFY(failures.succeeded(QStringLiteral("load")));
        QVERIFY(!failures.succeeded(QStringLiteral("load")));
        QVERIFY(failures.isNew(QStringLiteral("load"), QStringLiteral("timed out")));
    }

    // A dragged slider sets a level many times a second: reads see each
    // value at once, the file is written once for the whole burst.
    void preferencesWriteABurstOnce()
    {
        const QString folder = Paths::configHome() + QStringLiteral("/Burst");
        QDir().mkpath(folder);
        // Set up before the preferences, so that no write goes uncounted.
        ReplaceCounter writes(folder, QStringLiteral("burst.conf"));
        Preferences preferences(folder + QStringLiteral("/burst.conf"));
        for (int step = 1; step <= 100; ++step) {
            preferences.setValue(QStringLiteral("level"), step);
            QCOMPARE(preferences.value(QStringLiteral("level")).toInt(), step);
        }
        preferences.remove(QStringLiteral("gone"));
        QVERIFY(!preferences.contains(QStringLiteral("gone")));
        // The event loop has not run since the first change, so nothing is written yet; the wait
        // below lets it run.
        QCOMPARE(writes.count(), 0);
        QTRY_COMPARE(writes.count(), 1);
        QCOMPARE(contents(folder + QStringLiteral("/burst.conf")), QByteArray("[General]\nlevel=100\n"));
        // One more turn of the event loop, in case a second write had been queued behind the
        // first.
        QCoreApplication::processEvents();
        QCOMPARE(writes.count(), 1);
    }

    void preferencesPendingChangesReachTheFile_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("flush") << "flush";
        QTest::newRow("about to quit") << "quit";
        QTest::newRow("destruction") << "destruction";
    }

    void preferencesPendingChangesReachTheFile()
    {
        QFETCH(QString, moment);
        const QString path = Paths::configHome() + QStringLiteral("/Pending/pending.conf");
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        auto preferences = std::make_unique<Preferences>(path);
        preferences->setValue(QStringLiteral("kept"), QStringLiteral("yes"));
        // Puts "kept" into the file, so the pending changes below are a new value and a removal,
        // and both have to arrive.
        preferences->flush();
        preferences->setValue(QStringLiteral("islandModule"), QStringLiteral("media"));
        preferences->remove(QStringLiteral("kept"));
        // aboutToQuit is a private signal, so it is raised by name through the meta-object. In the
        // first two rows the preferences are still alive when the file is read, so their
        // destructor cannot be what wrote it.
        if (moment == QLatin1String("flush"))
            preferences->flush();
        else if (moment == QLatin1String("quit"))
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        else
            preferences.reset();
        QCOMPARE(contents(path), QByteArray("[General]\nislandModule=media\n"));
    }

    // People keep their dotfiles elsewhere behind a symlink: the settings
    // are read from and written to its target, and the link stays.
    void preferencesWriteThroughASymlink()
    {
        const QString target = listPath(QStringLiteral("dotfiles.conf"));
        writeContents(target, "[General]\nislandModule=files\n");
        const QString link = Paths::configHome() + QStringLiteral("/Linked/Tessermoor.conf");
        QDir().mkpath(QFileInfo(link).absolutePath());
        QVERIFY(QFile::link(target, link));
        {
            Preferences preferences(link);
            QCOMPARE(preferences.string(QStringLiteral("islandModule")), std::optional(QStringLiteral("files")));
            // Left pending: the destructor at the end of the block writes it, and that write has
            // to go through the link too.
            preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("share"));
        }
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contents(target), QByteArray("[General]\nislandModule=share\n"));
    }

    void enumRawValuesAreKeysWithALowerCaseFirstLetter()
    {
        QStringList raw;
        for (Sample::Action action : {Sample::Action::Url, Sample::Action::MuteAll, Sample::Action::OpenModule}) {
            // Just the first letter changes, so MuteAll becomes "muteAll", and the raw value has
            // to lead back to the same action.
            raw << EnumNames::rawValue(action);
            QCOMPARE(EnumNames::fromRaw<Sample::Action>(raw.last()), std::optional(action));
        }
        QCOMPARE(raw, (QStringList{"url", "muteAll", "openModule"}));
    }

    void enumFromRawTakesOnlyExactRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        // Near misses: wrong case, a trailing blank, the scoped name, two names joined as flags,
        // and the number behind a key. The text doubles as the row's name.
        for (const char* text :
             {"", "Url", "MuteAll", "muteall", "url ", "Action::Url", "action::url", "url|muteAll", "0", "openmodule"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void enumFromRawTakesOnlyExactRawValues()
    {
        QFETCH(QString, raw);
        QCOMPARE(EnumNames::fromRaw<Sample::Action>(raw), std::nullopt);
    }

    void referenceDateCountsFrom2001()
    {
        // 978307200 is the Unix time of 1 January 2001, 00:00 UTC, so that moment counts as zero.
        QCOMPARE(ReferenceDate::secondsSince(QDateTime::fromSecsSinceEpoch(978307200, QTimeZone::utc())), 0.0);
        // One day and half a second: 86400.5 s is 86400500 ms after the reference date. The cast
        // comes before the multiplication because 978307200000 does not fit in 32 bits.
        QCOMPARE(ReferenceDate::fromSeconds(86400.5).toMSecsSinceEpoch(), qint64(978307200) * 1000 + 86400500);
    }

    void uuidTextIsUpperCaseCanonical()
    {
        const QString text = Uuid::create();
        // 32 hexadecimal digits and four hyphens.
        QCOMPARE(text.size(), 36);
        QVERIFY(Uuid::isCanonical(text));
        QVERIFY(!Uuid::isCanonical(text.toLower()));
        QVERIFY(Uuid::create() != text);
    }

    void supportFolderFollowsXdgDataHome()
    {
        QCOMPARE(Paths::supportFolder(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tessermoor"));
        // storeFolder() also creates the folder, so callers can write into it straight away.
        QVERIFY(QDir(Paths::storeFolder(QStringLiteral("Alerts"))).exists());
    }

    // Files written before the program read them itself load the same, and
    // what it writes now is what Qt's writer wrote.
    void preferencesReadAndWriteQtsIniLayout()
    {
        const QString folder = Paths::configHome() + QStringLiteral("/Layout");
        QDir().mkpath(folder);
        const QString before = folder + QStringLiteral("/before.conf");
        const QVariantMap values = storedPreferences();
        {
            // In a block of its own, because QSettings writes the file at the latest when it is
            // destroyed, and the copy is made right after.
            QSettings qt(before, QSettings::IniFormat);
            for (auto value = values.cbegin(); value != values.cend(); ++value)
                qt.setValue(value.key(), value.value());
        }
        // QSettings shares what it parsed by path: ours reads a copy.
        const QString copy = folder + QStringLiteral("/copy.conf");
        QVERIFY(QFile::copy(before, copy));
        const QSettings qt(before, QSettings::IniFormat);
        // Makes sure that Qt reads all the keys back; a key missing here would drop out of the
        // comparison below unnoticed.
        QCOMPARE(qt.allKeys().size(), values.size());
        {
            Preferences preferences(copy);
            for (const QString& key : qt.allKeys())
                QCOMPARE(preferences.value(key), qt.value(key));
        }
        const QString now = folder + QStringLiteral("/now.conf");
        {
            Preferences preferences(now);
            for (auto value = values.cbegin(); value != values.cend(); ++value)
                preferences.setValue(value.key(), value.value());
        }
        // Byte for byte, so the order of sections and keys and the escaping have to match as well
        // as the values.
        QCOMPARE(contents(now), contents(before));
    }

    void preferencesDropACraftedValueAndKeepTheRest_data()
    {
        QTest::addColumn<QByteArray>("crafted");
        QTest::newRow("polygon of a billion points") << QByteArray(R"(@Variant(\0\0\0G@\0\0\0))");
        QTest::newRow("list of four billion entries") << QByteArray(R"(@Variant(\0\0\0\t\xff\xff\xff\xff))");
        QTest::newRow("string list longer than the file") << QByteArray(R"(@Variant(\0\0\0\v\0\0\x10\0))");
        // The raw string has an extra x in its delimiter because the text itself contains a
        // bracket followed by a quote.
        QTest::newRow("dictionary longer than the file")
            << QByteArray(R"x("@Variant(\0\0\0\b\0\0\0\x2\0\0\0\x2\0v\0\0\0\x1\x1)")x");
        QTest::newRow("string longer than the file") << QByteArray(R"(@Variant(\0\0\0\n\0\0\x1\0\0a))");
        QTest::newRow("date") << QByteArray(R"(@Variant(\0\0\0\xe\0%\x83\x9e))");
        QTest::newRow("bytes after the value") << QByteArray(R"(@Variant(\0\0\0\x1\x1\0))");
        QTest::newRow("rectangle") << QByteArray("@Rect(1 2 3 4)");
        // One bad entry costs the whole list, not just its own place in it.
        QTest::newRow("list with a crafted entry") << QByteArray(R"(a, @Variant(\0\0\0\t\xff\xff\xff\xff))");
        QByteArray deep;
        // The same opening is repeated forty times round one small value, so the depth is what
        // stands out here, not a length.
        for (int level = 0; level < 40; ++level)
            deep += R"(\0\0\0\t\0\0\0\x1)";
        QTest::newRow("lists nested forty deep") << "@Variant(" + deep + R"(\0\0\0\x1\x1))";
    }

    void preferencesDropACraftedValueAndKeepTheRest()
    {
        QFETCH(QByteArray, crafted);
        // Named after the row, so each row starts from a file of its own.
        const QString path = Paths::configHome() + QStringLiteral("/Crafted/") + QTest::currentDataTag() + ".conf";
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The crafted value has good entries before it, after it and in another section, so a
        // reader that gave up or lost its place there would lose one of them.
        writeContents(path,
                      "[General]\nislandModule=media\nappLevels=" + crafted
                          + "\npairingKey=secret\n\n[Window]\nwidth=300\n");
        // What the file should hold after the change below. The width comes back as the text "300"
        // because the INI layout does not mark plain values as numbers.
        const QVariantMap kept{{QStringLiteral("islandModule"), QStringLiteral("files")},
                               {QStringLiteral("pairingKey"), QStringLiteral("secret")},
                               {QStringLiteral("Window/width"), QStringLiteral("300")}};
        {
            LogCapture log(lcFoundation());
            Preferences preferences(path);
            QVERIFY(!preferences.contains(QStringLiteral("appLevels")));
            QVERIFY(!preferences.dictionary(QStringLiteral("appLevels")));
            // Logged once, although the value has been asked for twice by now.
            QCOMPARE(log.count(QStringLiteral("appLevels")), 1);
            QCOMPARE(preferences.string(QStringLiteral("islandModule")), std::optional(QStringLiteral("media")));
            // This change makes the file be written again when the block ends, which also drops
            // the crafted value from it.
            preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("files"));
        }
        Preferences reread(path);
        for (auto value = kept.cbegin(); value != kept.cend(); ++value)
            QCOMPARE(reread.value(value.key()), value.value());
        QVERIFY(!reread.contains(QStringLiteral("appLevels")));
    }

    // Each value the program stores decodes from what Qt's stream writes,
    // and every shortened copy of it is refused.
    void preferencesDecodeOnlyWholeValues()
    {
        const QVariantMap values = storedPreferences();
        for (auto value = values.cbegin(); value != values.cend(); ++value) {
            QByteArray stream;
            {
                QDataStream writer(&stream, QIODevice::WriteOnly);
                // QSettings uses this stream version for the typed values in its files, so the
                // bytes are the ones the decoder meets there.
                writer.setVersion(QDataStream::Qt_4_0);
                writer << value.value();
            }
            QCOMPARE(PreferencesFile::decodeVariant(stream), std::optional(value.value()));
            // From the empty array up to one byte short of the full length, so no cut goes
            // untested.
            for (qsizetype size = 0; size < stream.size(); ++size)
                QVERIFY2(!PreferencesFile::decodeVariant(stream.left(size)), qPrintable(value.key()));
        }
    }

    void preferencesKeepNestedDictionariesAndTheirTypes()
    {
        const QString path = Preferences::defaultFilePath();
        {
            Preferences preferences(path);
            preferences.setValue(QStringLiteral("appLevels"),
                                 QVariantMap{{QStringLiteral("com.example"),
                                              QVariantMap{{QStringLiteral("v"), 0.25f}, {QStringLiteral("m"), true}}}});
            preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("media"));
        }
        Preferences reread(path);
        const auto levels = reread.dictionary(QStringLiteral("appLevels"));
        QVERIFY(levels);
        const QVariantMap entry = levels->value(QStringLiteral("com.example")).toMap();
        // The type is checked by itself, because toFloat() would also give 0.25 for a value that
        // came back as a double or as text.
        QCOMPARE(entry.value(QStringLiteral("v")).typeId(), int(QMetaType::Float));
        QCOMPARE(entry.value(QStringLiteral("v")).toFloat(), 0.25f);
        QCOMPARE(entry.value(QStringLiteral("m")).toBool(), true);
        QCOMPARE(reread.string(QStringLiteral("islandModule")), std::optional<QString>(QStringLiteral("media")));
        // A string is not turned into a dictionary: asking for the wrong kind gives nothing.
        QVERIFY(!reread.dictionary(QStringLiteral("islandModule")));
        reread.remove(QStringLiteral("islandModule"));
        QVERIFY(!reread.contains(QStringLiteral("islandModule")));
    }
};

TESSERMOOR_TEST_MAIN(FoundationTests)
#include "FoundationTests.moc"
