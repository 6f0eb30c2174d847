#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QDirIterator>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QRegularExpression>

namespace {

// Every symbol name the views spell out: the strings a `name:` line of a
// SymbolImage or a `symbol:` field holds, and every dotted name.
QStringList symbolNamesInViews()
{
    static const QRegularExpression nameLine(QStringLiteral(R"re(^\s*name\s*:)re"));
    static const QRegularExpression literal(QStringLiteral(R"re("([^"\s]*)")re"));
    static const QRegularExpression symbolField(QStringLiteral(R"re(symbol\s*:\s*"([^"]+)")re"));
    static const QRegularExpression dotted(QStringLiteral(R"re("([a-z]+(\.[a-z0-9]+)+)")re"));
    static const QRegularExpression fileName(QStringLiteral(R"re(\.(qml|js|json|png|svg|conf|txt)$)re"));
    QStringList names;
    QDirIterator files(qEnvironmentVariable("TESSERMOOR_SOURCE_DIR") + QStringLiteral("/src"),
                       {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly) || file.fileName().endsWith(QLatin1String("Symbols.js")))
            continue;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QRegularExpression& pattern = nameLine.match(line).hasMatch() ? literal : symbolField;
            for (const auto& found : pattern.globalMatch(line))
                names << found.captured(1);
            for (const auto& found : dotted.globalMatch(line))
                if (!fileName.match(found.captured(1)).hasMatch())
                    names << found.captured(1);
        }
    }
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

} // namespace

// The root view on every store over fakes: when the island's content
// shows, which module view it hosts, the symbols it draws.
class RootViewTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewFixture> m_fixture;
    ViewFixture& fixture() { return *m_fixture; }
    MixerEngine& engine() { return fixture().services().engine(); }
    IslandChrome& chrome() { return fixture().services().chrome(); }

    QObject* symbol(const QString& name)
    {
        QQmlComponent component(fixture().window().engine());
        component.setData("import Tessermoor.UI\nSymbolImage {}", QUrl());
        QObject* made = component.createWithInitialProperties({{QStringLiteral("name"), name}});
        if (!made)
            qWarning() << component.errors();
        return made;
    }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<ViewFixture>(); }

    void cleanup() { m_fixture.reset(); }

    void contentWaitsForTheShelfWhenOpened()
    {
        QVERIFY(fixture().loadRoot());
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        engine().setExpanded(true);
        // Opened with an animation: nothing until the outline starts to grow.
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        chrome().setShelfReady(true);
        QQuickItem* island = fixture().item(QStringLiteral("islandView"));
        QVERIFY(island);
        QCOMPARE(fixture().item(QStringLiteral("body"))->opacity(), 1.0);
        // Closing removes it at once; the ear stays.
        engine().setExpanded(false);
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        QVERIFY(fixture().item(QStringLiteral("ear")));
    }

    void contentShowsAtOnceWhenOpenAtStart()
    {
        engine().setExpanded(true);
        QVERIFY(fixture().loadRoot());
        QVERIFY(fixture().item(QStringLiteral("islandView")));
    }

    void unanimatedOpeningShowsContentWhenTheShelfIsIdle()
    {
        QVERIFY(fixture().loadRoot());
        engine().setExpanded(true);
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        chrome().setShelfIdle(true);
        QVERIFY(fixture().item(QStringLiteral("islandView")));
    }

    void bodyShowsTheActiveModulesViewWithItsStores_data()
    {
        QTest::addColumn<IslandModule>("module");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("stores");
        QTest::newRow("volume") << IslandModule::Volume << "volumeView" << QStringList{"engine"};
        QTest::newRow("clipboard") << IslandModule::Clipboard << "clipboardView" << QStringList{"clipboard"};
        QTest::newRow("files") << IslandModule::Files << "fileTrayView" << QStringList{"tray"};
        QTest::newRow("media") << IslandModule::Media << "mediaView" << QStringList{"nowPlaying"};
        QTest::newRow("share") << IslandModule::Share << "shareView" << QStringList{"tray", "cloud", "hub"};
        QTest::newRow("companion") << IslandModule::Companion << "companionView" << QStringList{"hub", "relay"};
        QTest::newRow("alerts") << IslandModule::Alerts << "inboxView" << QStringList{"inbox"};
        QTest::newRow("plugins") << IslandModule::Plugins << "pluginsView" << QStringList{"plugins", "engine"};
    }

    void bodyShowsTheActiveModulesViewWithItsStores()
    {
        QFETCH(IslandModule, module);
        QFETCH(QString, view);
        QFETCH(QStringList, stores);
        engine().setExpanded(true);
        QVERIFY(fixture().loadRoot());
        chrome().setActiveModule(module);
        QQuickItem* shown = fixture().item(view);
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        const QVariantMap expected = fixture().stores();
        for (const QString& store : stores)
            QCOMPARE(shown->property(store.toUtf8()).value<QObject*>(), expected.value(store).value<QObject*>());
        // The one view of the active module, nothing else.
        QCOMPARE(fixture().item(QStringLiteral("moduleBody"))->childItems().size(), 1);
    }

    void everySymbolTheViewsNameHasAGlyph()
    {
        QVERIFY(fixture().loadRoot());
        const QStringList names = symbolNamesInViews();
        // The tabs' symbols at least.
        for (const char* tab : {"speaker.wave.2", "doc.on.clipboard", "tray", "puzzlepiece.extension"})
            QVERIFY2(names.contains(QLatin1String(tab)), tab);
        QFont font(QStringLiteral("Material Icons"));
        QVERIFY2(QFontInfo(font).family() == QLatin1String("Material Icons"), "the Material Icons font is installed");
        const QFontMetricsF metrics(font);
        for (const QString& name : names) {
            std::unique_ptr<QObject> image(symbol(name));
            QVERIFY(image);
            QVERIFY2(image->property("known").toBool(), qPrintable(name + QStringLiteral(" is not in the table")));
            const QList<uint> glyph = image->property("text").toString().toUcs4();
            QCOMPARE(glyph.size(), 1);
            QVERIFY2(metrics.inFontUcs4(glyph.first()), qPrintable(name));
        }
    }

    void anUnknownSymbolShowsThePuzzlePiece()
    {
        QVERIFY(fixture().loadRoot());
        std::unique_ptr<QObject> unknown(symbol(QStringLiteral("no.such.symbol")));
        std::unique_ptr<QObject> puzzle(symbol(QStringLiteral("puzzlepiece.extension")));
        QVERIFY(unknown && puzzle);
        QVERIFY(!unknown->property("known").toBool());
        QCOMPARE(unknown->property("text"), puzzle->property("text"));
    }
};

TESSERMOOR_TEST_MAIN(RootViewTests)
#include "RootViewTests.moc"
