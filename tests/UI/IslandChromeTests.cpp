#include "Foundation/Preferences.h"
#include "UI/IslandChrome.h"
#include "support/TestMain.h"

#include <QSignalSpy>

class IslandChromeTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;

private Q_SLOTS:
    void init()
    {
        m_file = m_dir.filePath(QStringLiteral("%1.conf").arg(QTest::currentTestFunction()));
        QFile::remove(m_file);
    }

    void modulesInTabOrderWithTheirRawValues()
    {
        const QStringList expected
            = {"volume", "clipboard", "files", "media", "share", "companion", "alerts", "plugins"};
        QStringList raw;
        for (IslandModule module : IslandModules::allCases()) {
            raw << IslandModules::rawValue(module);
            QCOMPARE(IslandModules::fromRaw(raw.last()), std::optional(module));
        }
        QCOMPARE(raw, expected);
    }

    void initialModule_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<IslandModule>("expected");
        QTest::newRow("missing") << QVariant() << IslandModule::volume;
        QTest::newRow("wrong case") << QVariant(QStringLiteral("Volume")) << IslandModule::volume;
        QTest::newRow("unknown") << QVariant(QStringLiteral("mixer")) << IslandModule::volume;
        QTest::newRow("wrong case of another") << QVariant(QStringLiteral("Alerts")) << IslandModule::volume;
        QTest::newRow("clipboard") << QVariant(QStringLiteral("clipboard")) << IslandModule::clipboard;
        QTest::newRow("plugins") << QVariant(QStringLiteral("plugins")) << IslandModule::plugins;
    }

    void initialModule()
    {
        QFETCH(QVariant, stored);
        QFETCH(IslandModule, expected);
        Preferences preferences(m_file);
        if (stored.isValid())
            preferences.setValue(QStringLiteral("islandModule"), stored);
        IslandChrome chrome(preferences);
        QCOMPARE(chrome.activeModule(), expected);
        QCOMPARE(preferences.value(QStringLiteral("islandModule")), stored); // reading writes nothing
    }

    void storedModuleRoundTrip_data()
    {
        QTest::addColumn<IslandModule>("module");
        for (IslandModule module : IslandModules::allCases())
            QTest::newRow(qPrintable(IslandModules::rawValue(module))) << module;
    }

    void storedModuleRoundTrip()
    {
        QFETCH(IslandModule, module);
        {
            Preferences preferences(m_file);
            IslandChrome chrome(preferences);
            chrome.setActiveModule(module == IslandModule::volume ? IslandModule::plugins : IslandModule::volume);
            chrome.setActiveModule(module);
        }
        Preferences reopened(m_file);
        QCOMPARE(reopened.string(QStringLiteral("islandModule")), std::optional(IslandModules::rawValue(module)));
        QCOMPARE(IslandChrome(reopened).activeModule(), module);
    }

    void reselectingTheActiveModuleWritesNothing()
    {
        Preferences preferences(m_file);
        preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("files"));
        IslandChrome chrome(preferences);
        QSignalSpy changed(&chrome, &IslandChrome::activeModuleChanged);
        // Changed behind the store's back: only a real write would replace it.
        preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("marker"));

        // Observers still hear every selection, as a banner click selecting
        // the module already shown needs.
        chrome.setActiveModule(IslandModule::files);
        chrome.setActiveModuleName(QStringLiteral("files"));
        QCOMPARE(preferences.value(QStringLiteral("islandModule")).toString(), QStringLiteral("marker"));
        QCOMPARE(changed.count(), 2);

        chrome.setActiveModuleName(QStringLiteral("alerts"));
        QCOMPARE(preferences.value(QStringLiteral("islandModule")).toString(), QStringLiteral("alerts"));
        QCOMPARE(chrome.activeModule(), IslandModule::alerts);
        QCOMPARE(changed.count(), 3);
        preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("marker"));
        chrome.setActiveModule(IslandModule::alerts);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(preferences.value(QStringLiteral("islandModule")).toString(), QStringLiteral("marker"));
    }

    void unknownModuleNameIsIgnored()
    {
        Preferences preferences(m_file);
        IslandChrome chrome(preferences);
        chrome.setActiveModuleName(QStringLiteral("Alerts"));
        QCOMPARE(chrome.activeModule(), IslandModule::volume);
        QVERIFY(!preferences.contains(QStringLiteral("islandModule")));
    }

    void flagsStartAsDocumentedAndPublishEveryWrite()
    {
        Preferences preferences(m_file);
        IslandChrome chrome(preferences);
        QCOMPARE(chrome.infoOpen(), false);
        QCOMPARE(chrome.shelfIdle(), true);
        QCOMPARE(chrome.shelfReady(), false);
        QCOMPARE(chrome.fileDragActive(), false);
        for (const char* name : {"infoOpen", "shelfIdle", "shelfReady", "fileDragActive"}) {
            const QMetaProperty property = chrome.metaObject()->property(chrome.metaObject()->indexOfProperty(name));
            QSignalSpy spy(&chrome, property.notifySignal());
            const bool flipped = !property.read(&chrome).toBool();
            QVERIFY(property.write(&chrome, flipped));
            QVERIFY(property.write(&chrome, flipped));
            QCOMPARE(property.read(&chrome).toBool(), flipped);
            QCOMPARE(spy.count(), 2); // the write of the value already held too
        }
    }
};

TESSERMOOR_TEST_MAIN(IslandChromeTests)
#include "IslandChromeTests.moc"
