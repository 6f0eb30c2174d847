/*
 * Checks the island's shared interface state from both sides: from C++, how the active module is
 * read from and written to the preferences and when changes are signalled, and from QML, how views
 * see the same enums and properties. The C++ tests put a chrome on a preferences file of their own
 * and watch the file and the signals. The QML tests compile small snippets against the real module
 * and read the results back as properties. No window is opened. A chrome works on the preferences
 * it is given, so those are declared first and outlive it.
 */
#include "Foundation/KeyedListModel.h"
#include "Foundation/Preferences.h"
#include "UI/IslandChrome.h"
#include "UI/QmlEnums.h"
#include "support/TestMain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// The module is linked in statically, so it has to be imported by name here; without this line the
// snippets' import of Tessermoor.UI would not find its types.
Q_IMPORT_QML_PLUGIN(Tessermoor_UIPlugin)

namespace {

// An object made from QML text that imports the island's module, with
// `properties` set before its bindings run.
std::unique_ptr<QObject> fromQml(QQmlEngine& engine, const QByteArray& body, const QVariantMap& properties = {})
{
    QQmlComponent component(&engine);
    // Two import lines go in front of the body, so line numbers in an error message are two higher
    // than in the snippet.
    component.setData("import QtQml\nimport Tessermoor.UI\n" + body, QUrl());
    // Initial properties are what make `required` properties possible: they have to be set while
    // the object is being created. The caller owns the result and must destroy it before the
    // engine, which holds when the engine is declared first.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    // A snippet that doesn't compile gives null. The reason is printed here, and the callers stop
    // on it with QVERIFY.
    if (!object)
        qWarning().noquote() << component.errorString();
    return object;
}

} // namespace

// Runs each test on a settings file that does not exist yet, so the defaults hold unless the test
// itself stores something.
class IslandChromeTests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;

private Q_SLOTS:
    void init()
    {
        // The name is that of the test function, such as initialModule.conf, and is the same for
        // all its data rows. Removing the file before each row keeps one row's value from reaching
        // the next.
        m_file = m_dir.filePath(QStringLiteral("%1.conf").arg(QTest::currentTestFunction()));
        QFile::remove(m_file);
    }

    void modulesInTabOrderWithTheirRawValues()
    {
        // Written out by hand and not derived from the enum, because these names are what the
        // preferences store: a renamed one would no longer match a saved choice.
        const QStringList expected
            = {"volume", "clipboard", "files", "media", "share", "companion", "alerts", "plugins"};
        QStringList raw;
        for (IslandModule module : IslandModules::allCases()) {
            raw << IslandModules::rawValue(module);
            // Each name has to lead back to its own module, so no two modules can share one.
            QCOMPARE(IslandModules::fromRaw(raw.last()), std::optional(module));
        }
        QCOMPARE(raw, expected);
    }

    void initialModule_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<IslandModule>("expected");
        QTest::newRow("missing") << QVariant() << IslandModule::Volume;
        // This row alone could not tell a match that ignores case from the fallback, since both
        // give Volume. The "Alerts" row below can: ignoring case would give Alerts there.
        QTest::newRow("wrong case") << QVariant(QStringLiteral("Volume")) << IslandModule::Volume;
        QTest::newRow("unknown") << QVariant(QStringLiteral("mixer")) << IslandModule::Volume;
        QTest::newRow("wrong case of another") << QVariant(QStringLiteral("Alerts")) << IslandModule::Volume;
        QTest::newRow("clipboard") << QVariant(QStringLiteral("clipboard")) << IslandModule::Clipboard;
        QTest::newRow("plugins") << QVariant(QStringLiteral("plugins")) << IslandModule::Plugins;
    }

    void initialModule()
    {
        QFETCH(QVariant, stored);
        QFETCH(IslandModule, expected);
        Preferences preferences(m_file);
        // An invalid variant stands for a key that was never written.
        if (stored.isValid())
            preferences.setValue(QStringLiteral("islandModule"), stored);
        IslandChrome chrome(preferences);
        QCOMPARE(chrome.activeModule(), expected);
        // Even a value that fell back, such as "mixer", has to stay in the file as it was, and a
        // missing key has to stay missing.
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
            // Selects another module first, so that the second call is a real change. Volume needs
            // this most: it is already active on an empty file, and selecting it again would write
            // nothing.
            chrome.setActiveModule(module == IslandModule::Volume ? IslandModule::Plugins : IslandModule::Volume);
            chrome.setActiveModule(module);
        }
        Preferences reopened(m_file);
        QCOMPARE(reopened.string(QStringLiteral("islandModule")), std::optional(IslandModules::rawValue(module)));
        QCOMPARE(IslandChrome(reopened).activeModule(), module);
    }

    void reselectingTheActiveModuleWritesNothing()
    {
        Preferences preferences(m_file);
        // Has to come before the chrome is built, which then starts on Files and makes the two
        // selections below repeats.
        preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("files"));
        IslandChrome chrome(preferences);
        QSignalSpy changed(&chrome, &IslandChrome::activeModuleChanged);
        // Changed behind the store's back: only a real write would replace it.
        preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("marker"));

        // Observers still hear every selection, as a banner click selecting
        // the module already shown needs.
        chrome.setActiveModule(IslandModule::Files);
        chrome.setActiveModule(IslandModule::Files);
        QCOMPARE(preferences.value(QStringLiteral("islandModule")).toString(), QStringLiteral("marker"));
        QCOMPARE(changed.count(), 2);

        // A real change does write, which shows that the marker stayed above because nothing was
        // written and not because writing was broken.
        chrome.setActiveModule(IslandModule::Alerts);
        QCOMPARE(preferences.value(QStringLiteral("islandModule")).toString(), QStringLiteral("alerts"));
        QCOMPARE(chrome.activeModule(), IslandModule::Alerts);
        QCOMPARE(changed.count(), 3);
        // The same trick again, now for a module reached by a selection instead of one read at the
        // start.
        preferences.setValue(QStringLiteral("islandModule"), QStringLiteral("marker"));
        chrome.setActiveModule(IslandModule::Alerts);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(preferences.value(QStringLiteral("islandModule")).toString(), QStringLiteral("marker"));
    }

    void viewsReadEnumsByTheirPascalCaseKeys_data()
    {
        QTest::addColumn<QByteArray>("expression");
        QTest::addColumn<int>("expected");
        for (IslandModule module : IslandModules::allCases()) {
            // Views use the enum's own key, such as IslandModule.Files, and not the stored name
            // "files".
            const QByteArray key = QMetaEnum::fromType<IslandModule>().valueToKey(int(module));
            QTest::newRow(key) << "IslandModule." + key << int(module);
        }
        QTest::newRow("alert kind") << QByteArray("NotchAlert.Clipboard") << int(NotchAlert::Kind::Clipboard);
        QTest::newRow("clipboard kind") << QByteArray("ClipboardItem.Image") << int(ClipboardItem::Kind::Image);
        QTest::newRow("plugin action") << QByteArray("TessermoorPlugin.OpenModule")
                                       << int(TessermoorPlugin::Action::OpenModule);
    }

    void viewsReadEnumsByTheirPascalCaseKeys()
    {
        QFETCH(QByteArray, expression);
        QFETCH(int, expected);
        QQmlEngine engine;
        // The expression becomes the binding of an int property, so the name is looked up through
        // the module's import just as in a view.
        const auto object = fromQml(engine, "QtObject { property int value: " + expression + " }");
        QVERIFY(object);
        QCOMPARE(object->property("value").toInt(), expected);
    }

    void viewsCompareStoreValuesWithTheEnums()
    {
        Preferences preferences(m_file);
        IslandChrome chrome(preferences);
        KeyedListModel<NotchAlert> alerts(&NotchAlert::id);
        alerts.addRole("kind", &NotchAlert::kind);
        // Audio and Tray take different paths in the snippet: Tray is recognised by its enum name,
        // and any other kind is turned into a string of its number.
        alerts.setRows({{.id = "A", .kind = NotchAlert::Kind::Audio}, {.id = "B", .kind = NotchAlert::Kind::Tray}});
        QQmlEngine engine;
        // The comparisons use ===, which does not convert between types, so they hold only if the
        // chrome and the model hand the enums over as plain numbers. The snippet's objects refer
        // to chrome and alerts, which are declared earlier and so outlive them and the engine.
        const auto object = fromQml(
            engine, R"(QtObject {
            required property QtObject chrome
            required property var alerts
            readonly property bool alertsShown: chrome.activeModule === IslandModule.Alerts
            property var kinds: []
            property Instantiator rows: Instantiator {
                model: alerts
                delegate: QtObject { required property var kind }
                onObjectAdded: (index, row) => kinds.push(row.kind === NotchAlert.Tray ? "tray" : String(row.kind))
            }
        })",
            {{"chrome", QVariant::fromValue<QObject*>(&chrome)}, {"alerts", QVariant::fromValue<QObject*>(&alerts)}});
        QVERIFY(object);
        QCOMPARE(object->property("alertsShown").toBool(), false);
        // The binding has to follow through the property's change signal; it is read right after,
        // with no event loop in between.
        chrome.setActiveModule(IslandModule::Alerts);
        QCOMPARE(object->property("alertsShown").toBool(), true);
        // The rows are created along with the object, so `kinds` is complete by now: Audio's
        // number as text, then "tray".
        QCOMPARE(object->property("kinds").toStringList(),
                 (QStringList{QString::number(int(NotchAlert::Kind::Audio)), "tray"}));
    }

    void flagsStartAsDocumentedAndPublishEveryWrite()
    {
        Preferences preferences(m_file);
        IslandChrome chrome(preferences);
        QCOMPARE(chrome.infoOpen(), false);
        QCOMPARE(chrome.shelfIdle(), true);
        QCOMPARE(chrome.shelfReady(), false);
        QCOMPARE(chrome.fileDragActive(), false);
        // Goes through the meta-object, because that is how QML reaches these properties: each
        // must be readable, writable and have a change signal.
        for (const char* name : {"infoOpen", "shelfIdle", "shelfReady", "fileDragActive"}) {
            const QMetaProperty property = chrome.metaObject()->property(chrome.metaObject()->indexOfProperty(name));
            QSignalSpy spy(&chrome, property.notifySignal());
            // The opposite of the start value, so the first write is a change whatever the default
            // is; for shelfIdle that is false, for the others true.
            const bool flipped = !property.read(&chrome).toBool();
            QVERIFY(property.write(&chrome, flipped));
            QVERIFY(property.write(&chrome, flipped));
            QCOMPARE(property.read(&chrome).toBool(), flipped);
            QCOMPARE(spy.count(), 2); // the write of the value already held too
        }
    }

    // Opening and closing are told once each: a second "open" (a banner
    // click on an open island) changes nothing the meters or the window follow.
    void openStateIsToldOnlyWhenItChanges()
    {
        Preferences preferences(m_file);
        IslandChrome chrome(preferences);
        QCOMPARE(chrome.isExpanded(), false);
        QSignalSpy spy(&chrome, &IslandChrome::isExpandedChanged);
        // setProperty() returns true only for a declared property, so a misspelt name would fail
        // here instead of creating a new one.
        for (const bool expanded : {true, true, false, false, true})
            QVERIFY(chrome.setProperty("isExpanded", expanded));
        // Starting from false, the first, third and fifth writes change the value; the second and
        // fourth repeat it and stay silent.
        QCOMPARE(spy.count(), 3);
        QVERIFY(chrome.isExpanded());
    }
};

TESSERMOOR_TEST_MAIN(IslandChromeTests)
#include "IslandChromeTests.moc"
