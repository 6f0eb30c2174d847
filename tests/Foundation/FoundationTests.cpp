#include "Foundation/JsonFile.h"
#include "Foundation/Paths.h"
#include "Foundation/Preferences.h"
#include "Foundation/ReferenceDate.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/Uuid.h"
#include "support/TestMain.h"

#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

class FoundationTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serialQueueRunsInOrderOnOneThread()
    {
        SerialQueue queue(QStringLiteral("app.tessermoor.test"));
        std::vector<int> order;
        std::set<std::thread::id> threads;
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            });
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
        queue.sync([&] { queue.sync([&] { ran = queue.isCurrent(); }); });
        QVERIFY(ran);
    }

    void serialQueueFinishesPendingWorkWhenDestroyed()
    {
        std::atomic<int> done = 0;
        {
            SerialQueue queue(QStringLiteral("app.tessermoor.test"));
            for (int i = 0; i < 5; ++i)
                queue.async([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    ++done;
                });
        }
        QCOMPARE(done.load(), 5);
    }

    void jsonArrayRoundTripIsCompact()
    {
        const QString path = Paths::storeFolder(QStringLiteral("Test")) + QStringLiteral("/list.json");
        QJsonArray array{QJsonObject{{QStringLiteral("a"), 1}}, QStringLiteral("b")};
        QVERIFY(JsonFile::writeArray(path, array));
        QCOMPARE(JsonFile::readArray(path), std::optional<QJsonArray>(array));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(R"([{"a":1},"b"])"));
    }

    void jsonArrayRejectsMissingMalformedAndNonArrays()
    {
        const QString folder = Paths::storeFolder(QStringLiteral("Test"));
        QVERIFY(!JsonFile::readArray(folder + QStringLiteral("/missing.json")));
        for (const QByteArray& content : {QByteArray("[1,"), QByteArray("{}"), QByteArray("")}) {
            QFile file(folder + QStringLiteral("/bad.json"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            file.close();
            QVERIFY2(!JsonFile::readArray(file.fileName()), content.constData());
        }
    }

    void referenceDateCountsFrom2001()
    {
        QCOMPARE(ReferenceDate::secondsSince(QDateTime::fromSecsSinceEpoch(978307200, QTimeZone::utc())), 0.0);
        QCOMPARE(ReferenceDate::fromSeconds(86400.5).toMSecsSinceEpoch(), qint64(978307200) * 1000 + 86400500);
    }

    void uuidTextIsUpperCaseCanonical()
    {
        const QString text = Uuid::create();
        QCOMPARE(text.size(), 36);
        QVERIFY(Uuid::isCanonical(text));
        QVERIFY(!Uuid::isCanonical(text.toLower()));
        QVERIFY(Uuid::create() != text);
    }

    void supportFolderFollowsXdgDataHome()
    {
        QCOMPARE(Paths::supportFolder(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tessermoor"));
        QVERIFY(QDir(Paths::storeFolder(QStringLiteral("Alerts"))).exists());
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
        QCOMPARE(entry.value(QStringLiteral("v")).typeId(), int(QMetaType::Float));
        QCOMPARE(entry.value(QStringLiteral("v")).toFloat(), 0.25f);
        QCOMPARE(entry.value(QStringLiteral("m")).toBool(), true);
        QCOMPARE(reread.string(QStringLiteral("islandModule")), std::optional<QString>(QStringLiteral("media")));
        QVERIFY(!reread.dictionary(QStringLiteral("islandModule")));
        reread.remove(QStringLiteral("islandModule"));
        QVERIFY(!reread.contains(QStringLiteral("islandModule")));
    }
};

TESSERMOOR_TEST_MAIN(FoundationTests)
#include "FoundationTests.moc"
