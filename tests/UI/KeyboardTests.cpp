/*
 * Types real keys at the open island and checks where the focus goes and what the stores and fakes
 * record. Most cases are rows of one table: a row sets up its data, opens a module, tabs to a
 * starting item and then plays its steps, each going on from the state the one before left. Two
 * more tests cover scrolling by Tab and the focus after a click. Keys travel through xdotool and
 * an X server and arrive later, so results are polled. main() brings up the server before the
 * application, and the test lends it to each Rig.
 */
#include "Alerts/NotchInboxStore.h"
#include "Audio/LevelStore.h"
#include "Clipboard/ClipboardStore.h"
#include "Foundation/JsonFile.h"
#include "Foundation/Paths.h"
#include "Media/NowPlayingStore.h"
#include "Tray/FileTrayStore.h"
#include "UI/IslandChrome.h"
#include "support/PrivateDisplay.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// The id of the fake audio output, used both to add it and to read its volume back.
const QString speakers = QStringLiteral("speakers");
// Ties the fake application, its audio stream and its stored level together; app() finds the row
// by it.
const QString player = QStringLiteral("app.player");

// The open island (every module on its store over fakes) in a real window on
// the test's X server, typed at with xdotool as a user types.
struct Rig {
    // Only borrowed: the display belongs to main() and has to outlive each Rig.
    const PrivateDisplay& display;
    ViewFixture fixture;
    // Members are initialised in the order they are declared, so this reference and the next have
    // to come after the fixture they are taken from.
    FakePlatform& platform = fixture.platform();
    AppServices& services = fixture.services();
    // Files from elsewhere, for the tray.
    QTemporaryDir outside;

    explicit Rig(const PrivateDisplay& display)
        : display(display)
    {
        // The system slider's steps count from this 0.8. Right adds 0.05 and gives 0.85, Page Down
        // takes off 0.25 and gives 0.6, and two presses of Page Up would give 1.1 but stop at 1.0.
        platform.audio.addOutput(speakers, QStringLiteral("Speakers"), 0.8f);
        // One application playing at half its volume.
        platform.processes.addApplication(4100, QStringLiteral("/opt/Player.app"), player, QStringLiteral("Player"));
        // The stream names process 4100, the one added above, and so belongs to the player.
        platform.audio.addStream(70, 4100, true, player);
        // Saved in the preferences before open() starts the engine. The row's steps count from
        // this 0.5: Left gives 0.45, Page Up 0.7, and three presses of Page Down would give -0.05
        // but stop at 0. Ctrl+Right then has to leave it at 0.
        LevelStore(services.preferences()).set(player, 0.5f, false);
    }

    // Brings the stores into the open state first and loads the island afterwards, so it appears
    // open on the right module. False means that the root did not load or that the window did not
    // become active in time.
    bool open(IslandModule module)
    {
        services.chrome().setActiveModule(module);
        services.engine().start();
        services.engine().setExpanded(true);
        if (!fixture.loadRoot(QSize(508, 520)))
            return false;
        // Activation is a request to the window manager. It has to be waited for, because keys
        // typed earlier would go to no window or to another one.
        fixture.window().requestActivate();
        return QTest::qWaitFor([this] { return fixture.window().isActive(); }, 15000);
    }

    bool keys(const QString& sequence) const
    {
        // Each word becomes an argument of its own: "Tab Tab" is two presses, while "shift+Tab"
        // stays one chord. Success means only that the command ran; the window handles the keys
        // later, in the event loop.
        return display.run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + sequence.split(u' '))
            .has_value();
    }

    QString focused()
    {
        // An empty string means that no item has the focus, or that the one that has it bears no
        // name.
        const QQuickItem* item = fixture.window().activeFocusItem();
        return item ? item->objectName() : QString();
    }

    // Presses Tab until the keyboard is on `objectName` (the focus moves
    // on with each press); false when a round of the island does not get
    // there.
    bool tabTo(const QString& objectName)
    {
        // The limit ends the search when the name is not on the round at all. The check comes
        // before the press, so an item that already has the focus is found without a key.
        for (int press = 0; press < 40; ++press) {
            if (focused() == objectName)
                return true;
            // The next press waits until the focus has left this item. Without that, presses would
            // run ahead of the focus and could carry it past the target.
            const QQuickItem* before = fixture.window().activeFocusItem();
            if (!keys(QStringLiteral("Tab"))
                || !QTest::qWaitFor([&] { return fixture.window().activeFocusItem() != before; }, 15000))
                return false;
        }
        qWarning() << "Tab does not reach" << objectName << "; the keyboard is on" << focused();
        return false;
    }

    const AudioApp& app() const
    {
        for (const AudioApp& app : services.engine().apps())
            if (app.id == player)
                return app;
        // qFatal does not return, so no value is needed after it; a missing player ends the run.
        qFatal("the player is not listed");
    }
    float deviceVolume() const
    {
        // The engine hands its changes to the audio device through a queue. Emptying it first
        // makes the fake output show what the last key did.
        services.engine().waitForAudioQueue();
        return platform.audio.output(speakers)->volume;
    }
    bool deviceMuted() const
    {
        // Waits for the same reason as deviceVolume(), so that a mute still in the queue is not
        // missed.
        services.engine().waitForAudioQueue();
        return platform.audio.output(speakers)->muted;
    }
    bool ringShown(const QString& objectName) const
    {
        const QQuickItem* item = fixture.item(objectName);
        // The ring is a child of the item it surrounds. A missing item or ring counts as not
        // shown, so this can be polled before the view is complete.
        const auto* ring = item ? item->findChild<QQuickItem*>(QStringLiteral("focusRing")) : nullptr;
        return ring && ring->isVisible();
    }
};

// Volumes are floats reached by adding steps, so 0.8f and 0.05 do not give exactly 0.85. The
// margin is far below the smallest step of 0.05 and cannot hide a missed key.
bool near(double value, double expected) { return qAbs(value - expected) < 0.002; }

// One key step of a module's keyboard path: the keys typed (xdotool's
// names), where the keyboard is then (when given) and what holds then.
struct Step {
    // Separated by spaces, as keys() splits them. "Prior" and "Next" are X's names for Page Up and
    // Page Down, "Return" for Enter.
    QString keys;
    // Left empty when the step says nothing about the focus.
    QString focus;
    // Called again and again until it is true or time runs out, so it must only look and change
    // nothing. Empty when the step checks the focus alone.
    std::function<bool(Rig&)> holds = {};
};

// A module's keyboard path from the island's opening: what is set up
// before it opens, the module shown, and its steps after Tab reached
// `start`.
struct Path {
    // Also the name of the data row, by which a single path can be run.
    const char* name;
    IslandModule module;
    // May be empty. It runs on a finished Rig whose island is not open yet, so files written here
    // are in place when the module appears.
    std::function<void(Rig&)> setUp;
    // Reached by Tab, and it has to show its ring before the first step is typed.
    QString start;
    std::vector<Step> steps;
};

// Writes a plugin description to the Plugins folder as name.json. `key` names the field that holds
// the action's target: for "alpha" the file has "action" set to "url" and a field "url" with the
// address. The file is closed on return, so it is complete before the island opens.
void writePlugin(const char* name, const char* action, const char* key, const char* value)
{
    QFile file(Paths::storeFolder(QStringLiteral("Plugins")) + QLatin1Char('/') + QLatin1String(name)
               + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"name", name}, {"symbol", "bolt"}, {"action", action}, {key, value}})
                   .toJson(QJsonDocument::Compact));
}

const std::vector<Path>& paths()
{
    // Built once, on the first call, and then shared by the data function and the test, so an
    // index means the same path in both. Within a path the order of the steps counts: the focus,
    // the volumes and the fakes' counters carry over, which is why the footer path expects one
    // quit after Space on the button and two after Ctrl+Q.
    static const std::vector<Path> table{
        {"tabs in order, Enter and Space select",
         IslandModule::Volume,
         {},
         QStringLiteral("tab_Volume"),
         {{QStringLiteral("Tab Tab"), QStringLiteral("tab_Files")},
          {QStringLiteral("Return"), QStringLiteral("tab_Files"),
           [](Rig& rig) { return rig.services.chrome().activeModule() == IslandModule::Files; }},
          {QStringLiteral("shift+Tab"), QStringLiteral("tab_Clipboard"),
           [](Rig& rig) { return rig.ringShown(QStringLiteral("tab_Clipboard")); }},
          {QStringLiteral("space"), {},
           [](Rig& rig) { return rig.services.chrome().activeModule() == IslandModule::Clipboard; }}}},
        {"system slider: arrows, Page keys and M",
         IslandModule::Volume,
         {},
         QStringLiteral("systemSlider"),
         {{QStringLiteral("Right"), QStringLiteral("systemSlider"), [](Rig& rig) { return near(rig.deviceVolume(), 0.85); }},
          {QStringLiteral("Next"), {}, [](Rig& rig) { return near(rig.deviceVolume(), 0.6); }},
          {QStringLiteral("Prior Prior"), {}, [](Rig& rig) { return near(rig.deviceVolume(), 1.0); }},
          {QStringLiteral("m"), {}, [](Rig& rig) { return rig.deviceMuted() && rig.services.engine().systemMuted(); }},
          {QStringLiteral("m"), QStringLiteral("systemSlider"), [](Rig& rig) { return !rig.deviceMuted(); }}}},
        {"application row: arrows, Page keys and M",
         IslandModule::Volume,
         {},
         QStringLiteral("slider"),
         {{QStringLiteral("Left"), QStringLiteral("slider"), [](Rig& rig) { return near(rig.app().volume, 0.45); }},
          {QStringLiteral("Prior"), {}, [](Rig& rig) { return near(rig.app().volume, 0.7); }},
          {QStringLiteral("Next Next Next"), {}, [](Rig& rig) { return near(rig.app().volume, 0.0); }},
          {QStringLiteral("m"), {}, [](Rig& rig) { return rig.app().isMuted; }},
          {QStringLiteral("m"), {}, [](Rig& rig) { return !rig.app().isMuted; }},
          {QStringLiteral("ctrl+Right"), QStringLiteral("slider"), [](Rig& rig) { return near(rig.app().volume, 0.0); }}}},
        {"media: seek bar and transport buttons",
         IslandModule::Media,
         [](Rig& rig) {
             NowPlayingTrack track{"Song", "Ann", "Alb", "player", 1.0, {}, QStringLiteral("p0")};
             // Microseconds: the track stands at 100 s of 200 s, so a seek in either direction has
             // room and is not cut off at an end.
             track.positionUs = 100'000'000;
             track.lengthUs = 200'000'000;
             track.canSeek = true;
             // The seek has to carry this id, which ties it to the track that was shown when the
             // key was pressed.
             track.trackID = QStringLiteral("/track/1");
             rig.platform.nowPlaying.track = track;
         },
         QStringLiteral("mediaSeekBar"),
         {{QStringLiteral("Right"), QStringLiteral("mediaSeekBar"),
           [](Rig& rig) {
               // One press must give exactly one seek, to 110 s: ten seconds on from the start,
               // within a second either way.
               const auto& seeks = rig.platform.nowPlaying.seeks;
               return seeks.size() == 1 && seeks.front().first == QStringLiteral("/track/1")
                   && qAbs(seeks.front().second - 110'000'000) < 1'000'000;
           }},
          {QStringLiteral("Tab Tab"), QStringLiteral("mediaPlayPause")},
          {QStringLiteral("space"), {},
           [](Rig& rig) {
               // Compares the whole list, so a press that toggled twice would fail. The next step
               // then expects a second command from the next button.
               return rig.platform.nowPlaying.commands == std::vector<uint32_t>{NowPlayingSource::togglePlayPause};
           }},
          {QStringLiteral("Tab Return"), QStringLiteral("mediaNext"),
           [](Rig& rig) { return rig.platform.nowPlaying.commands.size() == 2; }}}},
        {"clipboard: from the filter to a row and its remove button",
         IslandModule::Clipboard,
         [](Rig& rig) {
             QJsonArray history;
             // The first letter becomes the id, so the rows are named clipboardRow_A and
             // clipboardRow_B.
             for (const char* text : {"Alpha one", "Beta two"})
                 history << QJsonObject{{"id", QString::fromLatin1(text).left(1)},
                                        {"kind", "text"},
                                        {"preview", text},
                                        {"text", text},
                                        {"createdAt", 1.0}};
             // Has to be on disk before start() below, so that the store finds a history to show.
             QVERIFY(JsonFile::writeArray(
                 Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"), history));
             rig.services.clipboard().start();
         },
         QStringLiteral("clipboardRow_B"),
         {{QStringLiteral("Return"), QStringLiteral("clipboardRow_B"),
           [](Rig& rig) { return rig.platform.pasteboard.readString() == std::optional<QString>(QStringLiteral("Beta two")); }},
          {QStringLiteral("Tab"), QStringLiteral("clipboardRemove")},
          {QStringLiteral("space"), {},
           [](Rig& rig) { return rig.services.clipboard().shownItems().size() == 1; }}}},
        {"files: a row's copy and remove buttons",
         IslandModule::Files,
         [](Rig& rig) {
             QFile file(rig.outside.filePath(QStringLiteral("notes.txt")));
             // The write is checked by its length, the five bytes of "notes".
             QVERIFY(file.open(QIODevice::WriteOnly) && file.write("notes") == 5);
             // Flushes the contents before the tray starts to copy the file.
             file.close();
             rig.services.fileTray().ingest({QUrl::fromLocalFile(file.fileName())});
             // The row's buttons are used at once after opening, so both the entry and its copy
             // have to be there first.
             QTRY_VERIFY(!rig.services.fileTray().copying() && rig.services.fileTray().items().size() == 1);
         },
         QStringLiteral("trayCopy"),
         {{QStringLiteral("space"), QStringLiteral("trayCopy"),
           [](Rig& rig) { return rig.platform.pasteboard.changeCount() == 1; }},
          {QStringLiteral("Tab Return"), {}, [](Rig& rig) { return rig.services.fileTray().items().isEmpty(); }}}},
        {"share: the mode buttons",
         IslandModule::Share,
         {},
         QStringLiteral("wifiMode"),
         {{QStringLiteral("space"), QStringLiteral("wifiMode"),
           [](Rig& rig) { return !rig.fixture.item(QStringLiteral("shareView"))->property("worldwide").toBool(); }},
          {QStringLiteral("shift+Tab Return"), QStringLiteral("worldwideMode"),
           [](Rig& rig) { return rig.fixture.item(QStringLiteral("shareView"))->property("worldwide").toBool(); }}}},
        {"plugins: a row runs with Enter",
         IslandModule::Plugins,
         [](Rig& rig) {
             writePlugin("alpha", "url", "url", "https://example.org/a");
             // The fake workspace is told that it can open this address; the step below expects it
             // among those opened.
             rig.platform.workspace.openable << QStringLiteral("https://example.org/a");
         },
         QStringLiteral("pluginRow_alpha"),
         {{QStringLiteral("Return"), QStringLiteral("pluginRow_alpha"),
           [](Rig& rig) {
               // Running the plugin must not cost the row its focus ring, so the user can go on
               // from there.
               return rig.platform.workspace.opened == QStringList{QStringLiteral("https://example.org/a")}
                   && rig.ringShown(QStringLiteral("pluginRow_alpha"));
           }}}},
        {"alerts: the dismiss button takes Space",
         IslandModule::Alerts,
         [](Rig& rig) {
             // Posted first, so that "New" comes ahead of it and owns the first dismiss button Tab
             // reaches. Swapping the two posts would make the step dismiss the wrong alert.
             rig.services.inbox().post(NotchAlert::Kind::System, QStringLiteral("Kept"), QString(), false);
             rig.services.inbox().post(NotchAlert::Kind::System, QStringLiteral("New"), QString(), false);
         },
         QStringLiteral("alertDismiss"),
         {{QStringLiteral("space"), {},
           [](Rig& rig) {
               const auto items = rig.services.inbox().items();
               return items.size() == 1 && items.front().title == QStringLiteral("Kept");
           }}}},
        {"footer: help, Quit and the quit key",
         IslandModule::Volume,
         {},
         QStringLiteral("helpButton"),
         {{QStringLiteral("Return"), QStringLiteral("helpButton"), [](Rig& rig) { return rig.services.chrome().infoOpen(); }},
          {QStringLiteral("Tab"), QStringLiteral("quitButton"), [](Rig& rig) { return rig.ringShown(QStringLiteral("quitButton")); }},
          {QStringLiteral("space"), {}, [](Rig& rig) { return rig.fixture.controller().quits == 1; }},
          {QStringLiteral("ctrl+q"), {}, [](Rig& rig) { return rig.fixture.controller().quits == 2; }}}},
    };
    return table;
}

} // namespace

// Every module's keyboard path in the open island: Tab and Shift+Tab through
// tabs, rows and buttons, the arrows and Page keys on sliders, Space and
// Enter, M and the quit key; checked on the items and the stores.
class KeyboardTests : public QObject {
    Q_OBJECT

public:
    explicit KeyboardTests(const PrivateDisplay& display)
        : m_display(display)
    {
    }

private:
    // Held by reference only; main() declares the display before the test, so it is destroyed
    // after it.
    const PrivateDisplay& m_display;

private Q_SLOTS:
    void modulePaths_data()
    {
        // The column holds just the position in the table, since a path with its functions is not
        // a type the data table knows.
        QTest::addColumn<int>("index");
        for (std::size_t index = 0; index < paths().size(); ++index)
            QTest::newRow(paths()[index].name) << int(index);
    }

    void modulePaths()
    {
        QFETCH(int, index);
        const Path& path = paths()[std::size_t(index)];
        // A new rig for each path, so volumes, counters and focus start over.
        Rig rig(m_display);
        // Calling an empty std::function would throw, so paths without a setup are skipped here.
        if (path.setUp)
            path.setUp(rig);
        QVERIFY(rig.open(path.module));
        QVERIFY(rig.tabTo(path.start));
        QVERIFY(rig.ringShown(path.start));
        // The effect is checked before the focus, and both are polled, because the keys arrive
        // only once the event loop runs. A step with several keys, such as "Prior Prior", is
        // judged by its end state.
        for (const Step& step : path.steps) {
            QVERIFY(rig.keys(step.keys));
            if (step.holds)
                QTRY_VERIFY2(step.holds(rig), qPrintable(step.keys));
            if (!step.focus.isEmpty())
                QTRY_COMPARE(rig.focused(), step.focus);
        }
    }

    // With more applications than fit, Tab reaches every row, and the list
    // scrolls so that the row the keyboard is on shows whole.
    void tabScrollsTheListToTheFocusedRow()
    {
        Rig rig(m_display);
        // Process numbers 4200 to 4206 and streams 80 to 86 stay clear of the player's 4100 and
        // 70, so each application gets a row of its own.
        for (int index = 0; index < 7; ++index) {
            const QString id = QStringLiteral("app.extra%1").arg(index);
            rig.platform.processes.addApplication(4200 + index, QStringLiteral("/opt/Extra%1.app").arg(index), id,
                                                  QStringLiteral("Extra %1").arg(index));
            rig.platform.audio.addStream(StreamIndex(80 + index), 4200 + index, true, id);
        }
        QVERIFY(rig.open(IslandModule::Volume));
        // The seven added here and the player from the Rig. Tabbing earlier could miss rows that
        // are not listed yet.
        QTRY_COMPARE(rig.services.engine().apps().size(), std::size_t(8));
        // Every application row names its slider "slider", while the system's is "systemSlider",
        // so this stops at the first application.
        QVERIFY(rig.tabTo(QStringLiteral("slider")));
        QQuickItem* list = rig.fixture.item(QStringLiteral("apps"));
        // The names are all alike, so rows are told apart by their items; a set counts an item
        // visited twice only once.
        QSet<const QQuickItem*> reached;
        // Goes on until Tab leaves the rows, without assuming how many there are; the count is
        // checked afterwards.
        while (rig.focused() == QStringLiteral("slider")) {
            const QQuickItem* slider = rig.fixture.window().activeFocusItem();
            reached << slider;
            // The slider's edges are mapped into the list's own coordinates, where 0 is the top of
            // the visible part and height() its bottom. Polled, because scrolling may take a
            // moment after the focus has moved.
            QTRY_VERIFY(slider->mapRectToItem(list, slider->boundingRect()).top() >= 0
                        && slider->mapRectToItem(list, slider->boundingRect()).bottom() <= list->height());
            QVERIFY(rig.keys(QStringLiteral("Tab")));
            // Without this wait the loop could look at the same slider again and send one Tab too
            // many.
            QTRY_VERIFY(rig.fixture.window().activeFocusItem() != slider);
        }
        QCOMPARE(reached.size(), 8);
        // Proves that the list really had to scroll; if all rows had fitted, the visibility checks
        // would have shown nothing.
        QVERIFY(list->property("contentY").toDouble() > 0);
        // After the last row the focus moves on to the footer and is not caught in the list.
        QCOMPARE(rig.focused(), QStringLiteral("helpButton"));
    }

    // A click takes no focus and draws no ring; Tab after it starts at
    // the first tab.
    void clicksDrawNoRing()
    {
        Rig rig(m_display);
        QVERIFY(rig.open(IslandModule::Volume));
        QVERIFY(rig.fixture.click(QStringLiteral("tab_Media")));
        QTRY_COMPARE(rig.services.chrome().activeModule(), IslandModule::Media);
        QVERIFY(!rig.ringShown(QStringLiteral("tab_Media")));
        // The click has selected the module but left the keyboard nowhere.
        QCOMPARE(rig.focused(), QString());
        QVERIFY(rig.keys(QStringLiteral("Tab")));
        // Tab starts at the first tab and not at the one after Media, so the click has left no
        // hidden starting point.
        QTRY_COMPARE(rig.focused(), QStringLiteral("tab_Volume"));
        QVERIFY(rig.ringShown(QStringLiteral("tab_Volume")));
    }
};

// The test's own windows live on its private X server (with openbox), so
// the X server is there before the application connects.
int main(int argc, char** argv)
{
    // Comes first, so that it is in place before anything below looks up a folder.
    IsolatedHome home;
    // Qt connects to the X server when the application object is made, so the server has to run by
    // then. Being declared earlier, it is also destroyed after the application and the test.
    PrivateDisplay display(QSize(1024, 768));
    if (!display.isRunning()) {
        qCritical("no private X server");
        // No server counts as a failure and not as a skip, so the run cannot pass without having
        // typed a key.
        return 1;
    }
    // Has to be set before the first Qt Quick window is made. The software renderer needs no
    // OpenGL from the private server.
    qputenv("QT_QUICK_BACKEND", "software");
    TestApplication app(argc, argv);
    // The test takes the display as an argument, so it is built by hand here, after the
    // application its windows need.
    KeyboardTests test(display);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "KeyboardTests.moc"
