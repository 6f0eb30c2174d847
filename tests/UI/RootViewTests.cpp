/*
 * Runs the island's root view, and in some tests a whole AppController, over stores backed by
 * fakes. Tests set engine or chrome state, load the views, then click, hover, drop or type, and
 * read back item properties, store state or what the fakes recorded. Order matters: expanding
 * before loading shows the content at once, while expanding afterwards waits until the chrome
 * reports the shelf ready or idle. Results that pass through an animation or the event loop are
 * awaited with the QTRY macros. One helper scans the view sources, so that the symbol names
 * written there are tested too.
 */
#include "UI/CurrentInput.h"
#include "UI/IslandPanel.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontMetricsF>
#include <QMenu>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Every symbol name the views spell out: the strings a `name:` line of a
// SymbolImage or a `symbol:` field holds, and every dotted name.
QStringList symbolNamesInViews()
{
    // The patterns are static so that they are compiled once and not for each call.
    static const QRegularExpression nameLine(QStringLiteral(R"re(^\s*name\s*:)re"));
    // Takes strings without blanks only, so prose on a name line is passed over. It also matches
    // an empty string, which is why empty names are removed at the end.
    static const QRegularExpression literal(QStringLiteral(R"re("([^"\s]*)")re"));
    static const QRegularExpression symbolField(QStringLiteral(R"re(symbol\s*:\s*"([^"]+)")re"));
    // Needs at least one dot: "speaker.wave.2" matches, while a plain "tray" is found only through
    // a name line or a symbol field.
    static const QRegularExpression dotted(QStringLiteral(R"re("([a-z]+(\.[a-z0-9]+)+)")re"));
    // File names such as "icon.svg" have the same shape as dotted symbol names, so their endings
    // tell them apart.
    static const QRegularExpression fileName(QStringLiteral(R"re(\.(qml|js|json|png|svg|conf|txt)$)re"));
    QStringList names;
    // The source folder comes from the environment. If it is wrong the scan yields no names, which
    // the test using this list catches by asking for a few known ones.
    QDirIterator files(qEnvironmentVariable("TESSERMOOR_SOURCE_DIR") + QStringLiteral("/src"),
                       {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly) || file.fileName().endsWith(QLatin1String("Symbols.js")))
            continue;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // On a name line every literal counts, so both branches of a conditional such as name:
            // on ? "a.fill" : "a" are collected. On other lines only the value of a symbol field
            // does.
            const QRegularExpression& pattern = nameLine.match(line).hasMatch() ? literal : symbolField;
            for (const auto& found : pattern.globalMatch(line))
                names << found.captured(1);
            // Runs on every line, name lines included, to catch names kept in lists or returned
            // from functions. A name found by both passes is there twice until the duplicates go.
            for (const auto& found : dotted.globalMatch(line))
                if (!fileName.match(found.captured(1)).hasMatch())
                    names << found.captured(1);
        }
    }
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

// A window that asks, while each press, release or key is delivered,
// whether it is a left click near the bottom.
class InputProbe : public QWindow {
public:
    // Keeps only a reference, so the CurrentInput must outlive the window.
    explicit InputProbe(const CurrentInput& input)
        : m_input(input)
    {}
    QList<bool> answers;

protected:
    // The question is put inside the handler because the answer depends on the event being
    // delivered at that moment. 52 is the height of the bottom strip, and 80 the window height
    // that must be exceeded for a click to count.
    void mousePressEvent(QMouseEvent*) override { answers << m_input.isLeftClickNearBottom(52, 80); }
    void mouseReleaseEvent(QMouseEvent*) override { answers << m_input.isLeftClickNearBottom(52, 80); }
    // Key releases are not overridden, so a full key click adds one answer and not two.
    void keyPressEvent(QKeyEvent*) override { answers << m_input.isLeftClickNearBottom(52, 80); }

private:
    const CurrentInput& m_input;
};

} // namespace

// The root view on every store over fakes: when the island's content
// shows, which module view it hosts, the symbols it draws.
class RootViewTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewFixture> m_fixture;
    // Valid only between init() and cleanup(). Qt Test calls a _data slot before init(), so those
    // slots must not use the fixture.
    ViewFixture& fixture() { return *m_fixture; }
    MixerEngine& engine() { return fixture().services().engine(); }
    IslandChrome& chrome() { return fixture().services().chrome(); }

    // Makes a lone SymbolImage in the window's engine, outside the view under test. The caller
    // owns the result and has to delete it. When creation fails the errors are logged and the
    // result is null.
    QObject* symbol(const QString& name)
    {
        QQmlComponent component(fixture().window().engine());
        component.setData("import Tessermoor.UI\nSymbolImage {}", QUrl());
        QObject* made = component.createWithInitialProperties({{QStringLiteral("name"), name}});
        if (!made)
            qWarning() << component.errors();
        return made;
    }

    // The island open at start, its content shown.
    bool openRoot()
    {
        // Expanding comes before loading on purpose: a root loaded while open shows its content
        // without waiting for the shelf.
        engine().setExpanded(true);
        return fixture().loadRoot();
    }

    // The help panel's popup item (it lives in the window's overlay).
    QQuickItem* helpPanel()
    {
        // The popup is looked up as an object, since a Popup is not itself an item; its content
        // item is the root of what it draws.
        QObject* popup = fixture().object(QStringLiteral("helpPanel"));
        return popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
    }

    bool helpShown()
    {
        QObject* popup = fixture().object(QStringLiteral("helpPanel"));
        // A popup counts as opened only once its enter transition has ended, so callers wait for
        // this instead of checking it once.
        return popup && popup->property("opened").toBool();
    }

    // Whether a tab shows the wash that marks where dropped files land.
    bool dropMark(const QString& tab)
    {
        QQuickItem* found = fixture().item(tab);
        auto* mark = found ? found->property("background").value<QQuickItem*>() : nullptr;
        // isVisible() also takes the parents into account, so a mark inside a hidden tab is not
        // reported.
        return mark && mark->isVisible();
    }

    // The calls the fake login items recorded, in order; an empty list means that the switch
    // reached nothing.
    QStringList loginCalls() { return fixture().platform().loginItems.calls; }

private Q_SLOTS:
    // A new fixture for each test and each data row keeps expansion, active module and recorded
    // calls from leaking into the next one.
    void init() { m_fixture = std::make_unique<ViewFixture>(); }

    void cleanup() { m_fixture.reset(); }

    void contentWaitsForTheShelfWhenOpened()
    {
        // Loaded while collapsed, so the expansion that follows counts as an opening at run time
        // and not as a start in the open state.
        QVERIFY(fixture().loadRoot());
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        engine().setExpanded(true);
        // Opened with an animation: nothing until the outline starts to grow.
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        // This is the signal the content waits for in an animated opening. The checks after it do
        // not wait, so the view must exist, with its body at full opacity, as soon as the call
        // returns.
        chrome().setShelfReady(true);
        QQuickItem* island = fixture().item(QStringLiteral("islandView"));
        QVERIFY(island);
        QCOMPARE(fixture().item(QStringLiteral("body"))->opacity(), 1.0);
        // Closing removes it at once; the ear stays.
        engine().setExpanded(false);
        // Checked without waiting, which proves that the content does not linger through a closing
        // animation.
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        QVERIFY(fixture().item(QStringLiteral("ear")));
    }

    void contentShowsAtOnceWhenOpenAtStart()
    {
        engine().setExpanded(true);
        QVERIFY(fixture().loadRoot());
        QVERIFY(fixture().item(QStringLiteral("islandView")));
    }

    // The second way to release the content: with no animation the chrome reports the shelf idle,
    // and ready is never set here.
    void unanimatedOpeningShowsContentWhenTheShelfIsIdle()
    {
        QVERIFY(fixture().loadRoot());
        engine().setExpanded(true);
        QVERIFY(!fixture().shows(QStringLiteral("islandView")));
        chrome().setShelfIdle(true);
        QVERIFY(fixture().item(QStringLiteral("islandView")));
    }

    // Each row gives a module, the object name of its view and the stores that view must hold. A
    // store's name serves twice, as the key in the fixture's map and as the property on the view.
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
        // Switched after loading, so the body has to replace its view while it is on screen.
        chrome().setActiveModule(module);
        QQuickItem* shown = fixture().item(view);
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        // Stores are compared by pointer: the view must hold the fixture's own object, not just
        // one of the same type.
        const QVariantMap expected = fixture().stores();
        for (const QString& store : stores)
            QCOMPARE(shown->property(store.toUtf8()).value<QObject*>(), expected.value(store).value<QObject*>());
        // The one view of the active module, nothing else.
        QCOMPARE(fixture().item(QStringLiteral("moduleBody"))->childItems().size(), 1);
    }

    void earHoverBrightensAndNeverOpensAndClicksToggle()
    {
        QVERIFY(fixture().loadRoot());
        QQuickItem* icon = fixture().item(QStringLiteral("earIcon"));
        QVERIFY(icon);
        // The pointer first goes to a spot off the ear and the hover is seen to end, otherwise the
        // resting opacity might be measured while already brightened.
        QTest::mouseMove(&fixture().window(), QPoint(20, 200));
        QTRY_VERIFY(!fixture().item(QStringLiteral("ear"))->property("hovering").toBool());
        const double resting = icon->opacity();
        QTest::mouseMove(&fixture().window(), icon->mapToScene({icon->width() / 2, icon->height() / 2}).toPoint());
        // Awaited, because hovering reaches the icon through the event loop. The expansion check
        // comes only after the brightening, when the hover is known to have arrived.
        QTRY_VERIFY(icon->opacity() > resting);
        QVERIFY(!engine().isExpanded());
        QVERIFY(fixture().click(QStringLiteral("ear")));
        QVERIFY(engine().isExpanded());
        QVERIFY(fixture().click(QStringLiteral("ear")));
        QVERIFY(!engine().isExpanded());
        // A right click asks the controller for the menu, which the fixture's controller counts,
        // and must leave the island collapsed.
        QVERIFY(fixture().click(fixture().item(QStringLiteral("ear")), Qt::RightButton));
        QCOMPARE(fixture().controller().earMenus, 1);
        QVERIFY(!engine().isExpanded());
    }

    // The ear shows the engine's symbol for the output, and follows it.
    void earIconFollowsTheSystemOutput()
    {
        // The output is added before the root loads, so the ear's first symbol already reflects
        // it.
        fixture().platform().audio.addOutput(QStringLiteral("speakers"), QStringLiteral("Speakers"), 0.8f);
        QVERIFY(fixture().loadRoot());
        // Turns a symbol name into the text a fresh SymbolImage draws for it, so the test compares
        // glyphs without spelling out any code points.
        const auto glyph = [this](const QString& name) {
            std::unique_ptr<QObject> image(symbol(name));
            return image ? image->property("text").toString() : QString();
        };
        QQuickItem* icon = fixture().item(QStringLiteral("earIcon"));
        QCOMPARE(icon->property("text").toString(), glyph(engine().symbolName()));
        engine().toggleSystemMute();
        QCOMPARE(engine().symbolName(), QStringLiteral("speaker.slash.fill"));
        QCOMPARE(icon->property("text").toString(), glyph(QStringLiteral("speaker.slash.fill")));
        engine().toggleSystemMute();
        // After unmuting, only the absence of the muted glyph is checked, so the test does not
        // depend on which symbol the volume gives.
        QVERIFY(icon->property("text").toString() != glyph(QStringLiteral("speaker.slash.fill")));
    }

    void filesOverTheEarOpenTheIslandAndDropIntoTheTray()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("notes.txt"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement. The drop thus points at a file that exists.
        QFile(file).open(QIODevice::WriteOnly);
        QVERIFY(fixture().loadRoot());
        // Hovering alone must open the island and mark the drag active; the drop is a separate
        // step on the same ear.
        fixture().hoverFiles(fixture().item(QStringLiteral("ear")), {QUrl::fromLocalFile(file)});
        QVERIFY(engine().isExpanded());
        QVERIFY(chrome().fileDragActive());
        QVERIFY(fixture().dropFiles(fixture().item(QStringLiteral("ear")), {QUrl::fromLocalFile(file)}));
        QCOMPARE(chrome().activeModule(), IslandModule::Files);
        // The tray takes the file in later than the drop returns, so the count is awaited.
        QTRY_COMPARE(fixture().services().fileTray().items().size(), 1);
    }

    void clickingATabSelectsItsModule()
    {
        QVERIFY(openRoot());
        // Listed in the order of allCases(), because tab and module are paired by index. The size
        // check fails when a module is added without a title here.
        const QStringList titles{"Volume", "Clipboard", "Files", "Media", "Share", "Companion", "Alerts", "Plugins"};
        QCOMPARE(titles.size(), IslandModules::allCases().size());
        // Goes from the last tab to the first, so each click after the first selects a different
        // module from the one before.
        for (qsizetype i = titles.size() - 1; i >= 0; --i) {
            QQuickItem* tab = fixture().item(QStringLiteral("tab_") + titles[i]);
            QVERIFY2(tab, qPrintable(titles[i]));
            QVERIFY(fixture().click(tab));
            QCOMPARE(chrome().activeModule(), IslandModules::allCases()[i]);
            QVERIFY(tab->property("active").toBool());
        }
    }

    // Selecting and accepting are separate: dragging over the tab switches the module even though
    // dropFiles() reports the drop as refused.
    void filesDraggedOntoClipboardSelectItButTheDropIsRefused()
    {
        QTemporaryDir folder;
        const QUrl file = QUrl::fromLocalFile(folder.filePath(QStringLiteral("a.txt")));
        QFile(file.toLocalFile()).open(QIODevice::WriteOnly);
        QVERIFY(openRoot());
        QVERIFY(!fixture().dropFiles(fixture().item(QStringLiteral("tab_Clipboard")), {file}));
        QCOMPARE(chrome().activeModule(), IslandModule::Clipboard);
        QVERIFY(chrome().fileDragActive());
        // Only a tab that takes the files is marked as the drop's target.
        QVERIFY(!dropMark(QStringLiteral("tab_Clipboard")));
        // Accepted files reach the tray with a delay, so an immediate look would find it empty in
        // either case. The pause gives a wrongly accepted file time to show up.
        QTest::qWait(50);
        QVERIFY(fixture().services().fileTray().items().isEmpty());
    }

    void filesDroppedOnShareSelectItAndLandInTheTray()
    {
        QTemporaryDir folder;
        const QUrl file = QUrl::fromLocalFile(folder.filePath(QStringLiteral("b.txt")));
        QFile(file.toLocalFile()).open(QIODevice::WriteOnly);
        // The share view reads the tray's index when it appears: files
        // earlier tests left there go first.
        fixture().services().fileTray().load();
        // With the tray emptied before the root loads, the count of 1 and the first item checked
        // below can only come from this drop.
        fixture().services().fileTray().clearAll();
        QVERIFY(openRoot());
        QVERIFY(fixture().dropFiles(fixture().item(QStringLiteral("tab_Share")), {file}));
        QCOMPARE(chrome().activeModule(), IslandModule::Share);
        QVERIFY(dropMark(QStringLiteral("tab_Share")));
        // The mark depends on the drag flag as well as on the tab: Share stays selected, yet the
        // wash goes when the drag ends.
        chrome().setFileDragActive(false);
        QVERIFY(!dropMark(QStringLiteral("tab_Share")));
        QTRY_COMPARE(fixture().services().fileTray().items().size(), 1);
        QCOMPARE(fixture().services().fileTray().items().first().originalName, QStringLiteral("b.txt"));
    }

    void loginSwitchTakesOnlyAClickOnceArmed()
    {
        engine().start();
        QVERIFY(openRoot());
        // A click in the first moments of the footer (the island opening
        // under the pointer) changes nothing.
        QVERIFY(fixture().click(QStringLiteral("loginSwitch")));
        // The click itself was delivered, so an empty list shows that the footer ignored it while
        // not yet armed.
        QVERIFY(loginCalls().isEmpty());
        QQuickItem* footer = fixture().item(QStringLiteral("footer"));
        // Arming happens some time after the footer appears. Without this wait the later click
        // would be ignored like the first.
        QTRY_VERIFY(footer->property("loginArmed").toBool());
        QVERIFY(!fixture().item(QStringLiteral("loginSwitch"))->property("checked").toBool());
        // Keys never toggle it.
        QQuickItem* toggle = fixture().item(QStringLiteral("loginSwitch"));
        // The switch needs the focus for the Space key to reach it; otherwise the check below
        // would pass without testing anything.
        toggle->forceActiveFocus();
        QTest::keyClick(&fixture().window(), Qt::Key_Space);
        QVERIFY(loginCalls().isEmpty());
        QVERIFY(!toggle->property("checked").toBool());
        // A click does.
        QVERIFY(fixture().click(toggle));
        // Exactly one registration: neither the early click nor the key may have left a call
        // behind.
        QCOMPARE(loginCalls(), QStringList{"register"});
        QVERIFY(engine().launchesAtLogin());
        QVERIFY(toggle->property("checked").toBool());
    }

    void reopeningNeverTogglesOpenAtLogin()
    {
        engine().start();
        QVERIFY(openRoot());
        QTRY_VERIFY(fixture().item(QStringLiteral("footer"))->property("loginArmed").toBool());
        // Two rounds, so that arming must be reset on each reopening and not just on the first.
        for (int i = 0; i < 2; ++i) {
            engine().setExpanded(false);
            engine().setExpanded(true);
            // Reopened at run time, the island shows its content, and with it the footer, only
            // after this.
            chrome().setShelfReady(true);
            // Looked up anew in each round, since closing removes the content and a pointer from
            // the round before would be stale.
            QQuickItem* footer = fixture().item(QStringLiteral("footer"));
            QVERIFY(footer);
            QVERIFY(!footer->property("loginArmed").toBool());
            // The pointer released on the switch while the island opens.
            QVERIFY(fixture().click(QStringLiteral("loginSwitch")));
        }
        QVERIFY(loginCalls().isEmpty());
        QVERIFY(!engine().launchesAtLogin());
    }

    void currentInputIsALeftClickNearTheBottom_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("counts");
        // In a window of 400 the strip starts at 400 - 52 = 348, so 360 is inside and 340 in the
        // next row is above it.
        QTest::newRow("left, in the bottom 52") << 400 << Qt::LeftButton << 360 << true;
        QTest::newRow("left, above them") << 400 << Qt::LeftButton << 340 << false;
        QTest::newRow("right button") << 400 << Qt::RightButton << 390 << false;
        // Here 70 lies inside the bottom 52, which start at 28, so only the window's height can
        // refuse the click. One pixel more, as in the next row, and it counts.
        QTest::newRow("window of 80") << 80 << Qt::LeftButton << 70 << false;
        QTest::newRow("window of 81") << 81 << Qt::LeftButton << 70 << true;
    }

    void currentInputIsALeftClickNearTheBottom()
    {
        QFETCH(int, windowHeight);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, y);
        QFETCH(bool, counts);
        // Declared before the window that refers to it, so it is destroyed after it.
        CurrentInput input;
        InputProbe window(input);
        window.resize(300, windowHeight);
        window.show();
        // Mouse events are sent only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mousePress(&window, button, Qt::NoModifier, QPoint(150, y));
        QCOMPARE(window.answers, QList<bool>{counts});
        QTest::mouseRelease(&window, button, Qt::NoModifier, QPoint(150, y));
        // The release must answer like the press. The outer parentheses keep the macro from taking
        // the comma between the braces as one between its arguments.
        QCOMPARE(window.answers, (QList<bool>{counts, counts}));
        // Once the event loop moved on, the click is over.
        QCoreApplication::processEvents();
        QVERIFY(!input.isLeftClickNearBottom(52, 80));
        // Keys never count.
        QTest::keyClick(&window, Qt::Key_Space);
        // One new answer, false, follows the two from the mouse: the earlier click must not carry
        // over to the key.
        QCOMPARE(window.answers, (QList<bool>{counts, counts, false}));
    }

    void aNoticeGrowsTheFooter()
    {
        engine().start();
        QVERIFY(openRoot());
        QQuickItem* footer = fixture().item(QStringLiteral("footer"));
        QCOMPARE(footer->height(), 58.0);
        QVERIFY(!fixture().shows(QStringLiteral("notice")));
        // Measured before the notice exists, as the base for the last comparison.
        const double body = fixture().item(QStringLiteral("moduleBody"))->height();
        // The fake will now fail to register, so the click on the switch ends in a notice from the
        // engine.
        fixture().platform().loginItems.failure = QStringLiteral("no autostart folder");
        QTRY_VERIFY(footer->property("loginArmed").toBool());
        QVERIFY(fixture().click(QStringLiteral("loginSwitch")));
        QVERIFY(!engine().notice()->isEmpty());
        // The footer grows from 58 to 90, and the module body gives up those same 32.
        QCOMPARE(footer->height(), 90.0);
        QVERIFY(fixture().shows(QStringLiteral("notice")));
        QCOMPARE(fixture().item(QStringLiteral("notice"))->property("text").toString(), *engine().notice());
        QCOMPARE(fixture().item(QStringLiteral("moduleBody"))->height(), body - 32);
    }

    void helpButtonTogglesThePanelAndCollapsingClosesIt()
    {
        QVERIFY(openRoot());
        QVERIFY(fixture().click(QStringLiteral("helpButton")));
        // The chrome's flag flips within the click, while the popup follows with its transition;
        // hence one direct check and one awaited.
        QVERIFY(chrome().infoOpen());
        QTRY_VERIFY(helpShown());
        QVERIFY(fixture().click(QStringLiteral("helpButton")));
        QVERIFY(!chrome().infoOpen());
        QTRY_VERIFY(!helpShown());
        // A press elsewhere closes it too.
        QVERIFY(fixture().click(QStringLiteral("helpButton")));
        QTRY_VERIFY(helpShown());
        // Clicked near the corner of the body, outside the panel. Here the popup closes first and
        // the flag has to follow it, the reverse of the button's path.
        QVERIFY(fixture().click(fixture().item(QStringLiteral("moduleBody")), Qt::LeftButton, {10, 10}));
        QTRY_VERIFY(!chrome().infoOpen());
        // Collapsing closes it.
        chrome().setInfoOpen(true);
        QTRY_VERIFY(helpShown());
        engine().setExpanded(false);
        // Collapsing clears the flag at once, so reopening the island does not bring the panel
        // back.
        QVERIFY(!chrome().infoOpen());
    }

    // Escape goes to the island's window: it closes the help panel first,
    // then the island.
    void escapeClosesTheHelpPanelThenTheIsland()
    {
        NoDesktopStates desktop;
        // A real controller with its own panel, built on the fixture's stores, so engine() and
        // chrome() act on what it shows. The desktop object is declared first because it must
        // outlive the controller.
        AppController controller(ViewFixture::storesOf(fixture().services()), desktop);
        engine().setExpanded(true);
        QVERIFY(controller.buildViews());
        controller.show();
        chrome().setInfoOpen(true);
        QTest::keyClick(&controller.panel(), Qt::Key_Escape);
        // The first Escape must be used up by the panel: the island is still open afterwards, and
        // only the second key closes it.
        QVERIFY(!chrome().infoOpen());
        QVERIFY(engine().isExpanded());
        QTest::keyClick(&controller.panel(), Qt::Key_Escape);
        QVERIFY(!engine().isExpanded());
        controller.stop();
    }

    // The ear's menu (the tray icon's is made alike) in the island's look:
    // the dark surface and the text colour the views' Style gives, in a
    // window without a frame and with transparent corners, for its
    // rounded ones.
    void earMenuWearsTheIslandsColours()
    {
        NoDesktopStates desktop;
        AppController controller(ViewFixture::storesOf(fixture().services()), desktop);
        QVERIFY(controller.buildViews());
        controller.show();
        controller.showEarMenu();
        // Showing the menu does not block, so it can be picked up here as the active popup.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Reads the colours from Style through the panel's own engine, so the test follows a
        // change of theme values and holds no copy of them.
        QQmlComponent component(controller.panel().engine());
        component.setData("import QtQuick\nimport Tessermoor.UI\n"
                          "QtObject { property color surface: Style.menuBackground; property color text: Style.primary }",
                          QUrl());
        std::unique_ptr<QObject> style(component.create());
        QVERIFY2(style, qPrintable(component.errorString()));
        const QPalette palette = menu->palette();
        QCOMPARE(palette.color(QPalette::Window), style->property("surface").value<QColor>());
        QCOMPARE(palette.color(QPalette::WindowText), style->property("text").value<QColor>());
        QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(menu->windowFlags().testFlag(Qt::FramelessWindowHint));
        menu->close();
        controller.stop();
    }

    // A store's change lays the island out again one main-loop turn later,
    // and only when the module shown lists it; a meter tick never does.
    void onlyTheShownModulesChangesLayTheIslandOut_data()
    {
        // The change column names the branch the test takes: "copy", "apps", or anything else for
        // a meter tick.
        QTest::addColumn<IslandModule>("module");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("laidOut");
        QTest::newRow("copy, clipboard shown") << IslandModule::Clipboard << "copy" << true;
        QTest::newRow("copy, files shown") << IslandModule::Files << "copy" << false;
        QTest::newRow("apps change, volume shown") << IslandModule::Volume << "apps" << true;
        QTest::newRow("meter tick, volume shown") << IslandModule::Volume << "meters" << false;
    }

    void onlyTheShownModulesChangesLayTheIslandOut()
    {
        QFETCH(IslandModule, module);
        QFETCH(QString, change);
        QFETCH(bool, laidOut);
        NoDesktopStates desktop;
        AppController controller(ViewFixture::storesOf(fixture().services()), desktop);
        chrome().setActiveModule(module);
        engine().setExpanded(true);
        QVERIFY(controller.buildViews());
        // Connects the controller to the stores' changes; the layouts under test depend on it.
        controller.subscribe();
        controller.show();
        ClipboardStore& clipboard = fixture().services().clipboard();
        clipboard.start();
        // Created after building and showing, so layouts reported during the setup are not
        // counted.
        QSignalSpy layouts(&controller, &AppController::laidOut);

        if (change == QLatin1String("copy")) {
            QSignalSpy copied(&clipboard, &ClipboardStore::itemsChanged);
            // The row's name serves as the text, so each row copies something different.
            fixture().platform().pasteboard.setString(QString::fromLatin1(QTest::currentDataTag()));
            // The store must have reported the copy before the layout is judged, or a missing
            // layout would prove nothing.
            QTRY_VERIFY(!copied.isEmpty());
        } else if (change == QLatin1String("apps")) {
            Q_EMIT engine().appsChanged();
        } else {
            Q_EMIT engine().metersChanged();
        }
        // Queued after the change's own delivery, so that has run by now.
        bool turned = false;
        // Gives the rows that expect no layout a definite moment to look, instead of a fixed
        // pause.
        QMetaObject::invokeMethod(
            this, [&turned] { turned = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(turned);
        // Only whether a layout happened is compared, not how many there were.
        QCOMPARE(!layouts.isEmpty(), laidOut);
        clipboard.stop();
        controller.stop();
    }

    void helpSpeaksOfThisComputer()
    {
        QVERIFY(openRoot());
        chrome().setInfoOpen(true);
        QTRY_VERIFY(helpShown());
        QStringList texts;
        // Collects the text of whichever items have such a property and leaves empty ones out, so
        // plain containers do not disturb the count.
        for (QQuickItem* item : fixture().itemsUnder(helpPanel()))
            if (item->metaObject()->indexOfProperty("text") >= 0 && !item->property("text").toString().isEmpty())
                texts << item->property("text").toString();
        QCOMPARE(texts.size(), 6); // the heading and five paragraphs
        const QString all = texts.join(QLatin1Char(' '));
        for (const char* fact : {"How it works", "PulseAudio or PipeWire", "this computer", "password managers",
                                 "~/.local/share/Tessermoor/Plugins", "MPRIS"})
            QVERIFY2(all.contains(QLatin1String(fact)), fact);
        QVERIFY(!all.contains(QLatin1String("Mac")));
    }

    void quitAsksTheController()
    {
        QVERIFY(openRoot());
        QVERIFY(fixture().click(QStringLiteral("quitButton")));
        // The controller of the fixture only counts the request, so the test program keeps
        // running.
        QCOMPARE(fixture().controller().quits, 1);
    }

    void everySymbolTheViewsNameHasAGlyph()
    {
        QVERIFY(fixture().loadRoot());
        const QStringList names = symbolNamesInViews();
        // The tabs' symbols at least.
        for (const char* tab : {"speaker.wave.2", "doc.on.clipboard", "tray", "puzzlepiece.extension"})
            QVERIFY2(names.contains(QLatin1String(tab)), tab);
        QFont font(QStringLiteral("Material Icons"));
        // Qt silently substitutes a font that is not installed. QFontInfo tells the family really
        // used, so a missing font fails here and not as a list of missing glyphs.
        QVERIFY2(QFontInfo(font).family() == QLatin1String("Material Icons"), "the Material Icons font is installed");
        const QFontMetricsF metrics(font);
        for (const QString& name : names) {
            std::unique_ptr<QObject> image(symbol(name));
            QVERIFY(image);
            QVERIFY2(image->property("known").toBool(), qPrintable(name + QStringLiteral(" is not in the table")));
            // Counted in code points, since a glyph outside the basic plane takes two QChars but
            // is still one symbol.
            const QList<uint> glyph = image->property("text").toString().toUcs4();
            QCOMPARE(glyph.size(), 1);
            // Being in the table is not enough: the installed font must also have the character.
            QVERIFY2(metrics.inFontUcs4(glyph.first()), qPrintable(name));
        }
    }

    void sharedComponentsLoad_data()
    {
        QTest::addColumn<QString>("component");
        // One row per component, so a failure names the one that does not load.
        for (const char* name : {"ContextMenu", "CopyFlash", "EmptyBlock", "HintToolTip", "HoverIconButton",
                                 "IslandPopup", "ListRow", "MiniSwitch", "SectionHeader", "TextButton"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // What module views build on loads in the module, without errors.
    void sharedComponentsLoad()
    {
        QFETCH(QString, component);
        QVERIFY(fixture().loadRoot());
        QQmlComponent made(fixture().window().engine());
        // For ListRow this gives "Item { ListRow {} }". An Item takes visual children as well as
        // other objects, so one wrapper serves them all.
        made.setData(QStringLiteral("import QtQuick\nimport Tessermoor.UI\nItem { %1 {} }").arg(component).toUtf8(),
                     QUrl());
        std::unique_ptr<QObject> object(made.create());
        QVERIFY2(object, qPrintable(made.errorString()));
    }

    // An unknown name still draws something, the puzzle piece, but reports itself as not known.
    // The test over all view names relies on that flag, as the text alone would look valid.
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
