/*
 * Loads each island module's view into the root view, gives the window the height the island
 * reports for its content, and measures the result in scene coordinates. Each table row pairs a
 * module with a set-up function that fills the fake services, and with the items expected to end
 * at the body's bottom edge. The set-up runs before the root is loaded, and a change left in
 * m_onceBuilt runs after the module's item exists. Only then is the height read and the window
 * resized, so the geometry checks see the final layout. The fixture is rebuilt for each row, while
 * the temporary folder lasts for the whole run.
 */
#include "Alerts/NotchInboxStore.h"
#include "Audio/MixerEngine.h"
#include "UI/IslandChrome.h"
#include "UI/IslandMetrics.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QFile>
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <utility>

namespace {

// Tolerance for the clipping check, in scene units, so that fractional positions don't count as
// cut off: against a clip ending at 200, a bottom of 200.5 passes and 200.6 is reported.
constexpr double slack = 0.5;

// What must reach the module body's bottom edge, so nothing is left over
// under it: a list whose rows fill it exactly, or a block that ends there.
struct Filler {
    QString objectName;
    // A list must also have content exactly as tall as itself, because its frame could reach the
    // edge while its rows stop short or scroll.
    bool isList = false;
};

double sceneTop(const QQuickItem* item)
{
    return item->mapToScene(QPointF(0, 0)).y();
}

// Adds the item's own height unscaled, so the result holds only for items drawn at scale 1.
double sceneBottom(const QQuickItem* item)
{
    return sceneTop(item) + item->height();
}

// Opacity isn't folded into a child's own value, so each ancestor below `above` is checked too.
// `above` itself is not checked, and a null item counts as shown, so callers test for null first.
bool isShown(const QQuickItem* item, const QQuickItem* above)
{
    for (; item && item != above; item = item->parentItem())
        if (!item->isVisible() || item->opacity() <= 0)
            return false;
    return true;
}

// The visible items under `body` that reach outside an item that clips
// them (the body among them): what shows cut off.
QStringList cutOff(QQuickItem* body)
{
    QStringList cut;
    for (QQuickItem* item : ViewFixture::itemsUnder(body)) {
        if (item->height() <= 0 || !isShown(item, body))
            continue;
        // Goes on past the first clipping ancestor, so an item cut by two of them is listed twice.
        // Only the vertical extent is compared.
        for (const QQuickItem* clip = item->parentItem(); clip; clip = clip->parentItem()) {
            if (clip->clip() && (sceneTop(item) < sceneTop(clip) - slack || sceneBottom(item) > sceneBottom(clip) + slack))
                cut << QStringLiteral("%1 %2 (%3…%4) in %5 (%6…%7)")
                           .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName())
                           .arg(sceneTop(item))
                           .arg(sceneBottom(item))
                           .arg(clip->objectName())
                           .arg(sceneTop(clip))
                           .arg(sceneBottom(clip));
            // Stops after the test above rather than before it, so that the body's own clipping
            // counts.
            if (clip == body)
                break;
        }
    }
    return cut;
}

} // namespace

// Declared ahead because the set-up function's metatype below names the class before its
// definition.
class ViewFitTests;
Q_DECLARE_METATYPE(Filler)
Q_DECLARE_METATYPE(std::function<bool(ViewFitTests&)>)

// Each module view in its states, in the root view at the height the
// island's controller asks for it: nothing shows cut off, and nothing is
// left over under the content.
class ViewFitTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewFixture> m_fixture;
    // Valid only between init() and cleanup(); outside them the pointer is null.
    ViewFixture& fixture() { return *m_fixture; }

    // Gives an empty path if the file can't be opened or written. The file is closed on return, so
    // its words are on disk before the caller uses the path.
    QString trayFile(const QString& name)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("some words") > 0 ? path : QString();
    }

    // Shared by all rows, so a later row that asks for file0.txt overwrites the earlier one.
    QTemporaryDir m_folder;
    // What a case changes once its view is built (what the view itself
    // resets when it is built).
    std::function<void()> m_onceBuilt;

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<ViewFixture>();
        FakePlatform& platform = fixture().platform();
        platform.audio.addOutput(QStringLiteral("speakers"), QStringLiteral("Speakers"), 0.8f);
        platform.audio.setDefaultOutput(QStringLiteral("speakers"));
    }
    void cleanup()
    {
        // The tray's folder stays for the next case's stores otherwise.
        fixture().services().fileTray().clearAll();
        // Comes last because the clearing above reaches the tray through the fixture.
        m_fixture.reset();
    }

    // Rows with no fillers get only the cut-off check and the check of the body's own bottom edge.
    void viewsFitTheHeightTheIslandGivesThem_data()
    {
        using Setup = std::function<bool(ViewFitTests&)>;
        QTest::addColumn<IslandModule>("module");
        QTest::addColumn<Setup>("setUp");
        QTest::addColumn<QList<Filler>>("fillers");

        const auto apps = [](int count, bool refused) {
            // Captures by value, since the set-up runs long after this table function has
            // returned.
            return [count, refused](ViewFitTests& test) {
                FakePlatform& platform = test.fixture().platform();
                MixerEngine& engine = test.fixture().services().engine();
                if (refused)
                    platform.audio.streamWriteStatus = AudioStatus::Refused;
                // Process ids tie streams to applications: App0 is process 500 with stream 10,
                // App1 is 501 with 11. The name doubles as the id, which is how applyVolume finds
                // App0 below.
                for (int i = 0; i < count; ++i) {
                    const QString name = QStringLiteral("App%1").arg(i);
                    platform.processes.addApplication(500 + i, QStringLiteral("/opt/") + name, name, name);
                    platform.audio.addStream(StreamIndex(10 + i), 500 + i, true, name);
                }
                engine.start();
                if (refused) {
                    engine.applyVolume(0.5f, QStringLiteral("App0"));
                    // The warning may arrive later than the call, so wait for it; a timeout fails
                    // the set-up and with it the row.
                    if (!QTest::qWaitFor([&] { return engine.captureWarning().has_value(); }))
                        return false;
                }
                // Keeps a row from passing with fewer applications than its name promises.
                return int(engine.apps().size()) == count;
            };
        };
        const auto alerts = [](int count) {
            return [count](ViewFitTests& test) {
                NotchInboxStore& inbox = test.fixture().services().inbox();
                for (int i = 0; i < count; ++i)
                    inbox.post(NotchAlert::Kind::System, QStringLiteral("Alert %1").arg(i), QStringLiteral("Body"), false);
                return int(inbox.items().size()) == count;
            };
        };
        const auto trayFiles = [](int count) {
            return [count](ViewFitTests& test) {
                QList<QUrl> files;
                for (int i = 0; i < count; ++i)
                    files << QUrl::fromLocalFile(test.trayFile(QStringLiteral("file%1.txt").arg(i)));
                FileTrayStore& tray = test.fixture().services().fileTray();
                tray.load();
                tray.ingest(files);
                // Files may reach the tray after ingest returns, hence a wait where the alerts are
                // counted at once.
                return QTest::qWaitFor([&] { return int(tray.items().size()) == count; });
            };
        };
        // Typed as Setup because a table cell must have exactly its column's type; bare lambdas
        // are wrapped in Setup(...) for the same reason.
        const Setup nothing = [](ViewFitTests&) { return true; };
        const Filler appList{QStringLiteral("apps"), true};

        QTest::newRow("volume, nothing playing")
            << IslandModule::Volume << nothing << QList<Filler>{{QStringLiteral("emptyState")}};
        QTest::newRow("volume, one app") << IslandModule::Volume << Setup(apps(1, false)) << QList<Filler>{appList};
        QTest::newRow("volume, five apps") << IslandModule::Volume << Setup(apps(5, false)) << QList<Filler>{appList};
        QTest::newRow("volume, capture warning")
            << IslandModule::Volume << Setup(apps(2, true)) << QList<Filler>{appList, {QStringLiteral("warningCard")}};
        QTest::newRow("clipboard, empty")
            << IslandModule::Clipboard << nothing << QList<Filler>{{QStringLiteral("clipboardEmpty")}};
        QTest::newRow("files, empty") << IslandModule::Files << nothing
                                      << QList<Filler>{{QStringLiteral("trayDropZone")}};
        QTest::newRow("files, three") << IslandModule::Files << Setup(trayFiles(3))
                                      << QList<Filler>{{QStringLiteral("trayList"), true}};
        QTest::newRow("media") << IslandModule::Media << nothing << QList<Filler>{};
        QTest::newRow("share, empty") << IslandModule::Share << nothing << QList<Filler>{{QStringLiteral("shareEmpty")}};
        const Filler shareList{QStringLiteral("shareList"), true};
        QTest::newRow("share, three tray files, worldwide")
            << IslandModule::Share << Setup(trayFiles(3)) << QList<Filler>{shareList};
        const Setup wifi = [trayFiles](ViewFitTests& test) {
            // Only stored here; the test runs it once the share view exists. The captured
            // reference is to the test object, which outlives the call.
            test.m_onceBuilt = [&test] { test.fixture().services().chrome().setShareWorldwide(false); };
            return trayFiles(3)(test);
        };
        QTest::newRow("share, three tray files, Wi-Fi") << IslandModule::Share << wifi << QList<Filler>{shareList};
        QTest::newRow("companion") << IslandModule::Companion << nothing << QList<Filler>{};
        QTest::newRow("alerts, empty") << IslandModule::Alerts << nothing << QList<Filler>{};
        QTest::newRow("alerts, two") << IslandModule::Alerts << Setup(alerts(2)) << QList<Filler>{};
        QTest::newRow("plugins, none") << IslandModule::Plugins << nothing << QList<Filler>{};
    }

    void viewsFitTheHeightTheIslandGivesThem()
    {
        using Setup = std::function<bool(ViewFitTests&)>;
        QFETCH(IslandModule, module);
        QFETCH(Setup, setUp);
        QFETCH(QList<Filler>, fillers);

        QVERIFY(setUp(*this));
        fixture().services().chrome().setActiveModule(module);
        fixture().services().engine().setExpanded(true);
        // The height of 400 is provisional and is replaced below by the one the island asks for.
        QVERIFY(fixture().loadRoot(QSize(IslandFrames::expandedWidth, 400)));
        QQuickItem* body = fixture().item(QStringLiteral("moduleBody"));
        QVERIFY(body);
        QTRY_VERIFY(body->property("item").value<QQuickItem*>());
        // Empties the member as it takes the function, so the change runs once and doesn't carry
        // over into the next row.
        if (const auto onceBuilt = std::exchange(m_onceBuilt, nullptr))
            onceBuilt();
        // As the controller does once the view has shown its stores.
        QTest::qWait(0);
        const double height = fixture().island().contentHeight();
        fixture().window().resize(IslandFrames::expandedWidth, int(height));
        // The window takes whole pixels, so this also requires a whole content height: 312.5 would
        // resize to 312 and fail here.
        QTRY_COMPARE(fixture().root()->height(), height);
        // The body must end where the footer begins: with a height of 300 and a footer of 30, at
        // 270.
        QCOMPARE(sceneBottom(body), height - fixture().item(QStringLiteral("footer"))->height());
        QTest::qWait(0); // the lists lay their rows out

        const QStringList cut = cutOff(body);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("; "))));
        for (const Filler& filler : fillers) {
            QQuickItem* item = fixture().item(filler.objectName);
            QVERIFY2(item && isShown(item, body), qPrintable(filler.objectName));
            if (filler.isList) {
                // Taller content would mean hidden rows, shorter content a gap under the last one.
                // Retried because rows may still be settling.
                QTRY_COMPARE(item->property("contentHeight").toDouble(), item->height());
                QCOMPARE(sceneBottom(item), sceneBottom(body));
            } else if (filler.objectName == QLatin1String("warningCard")) {
                // The card fills its block but for the space under it.
                QCOMPARE(sceneBottom(item) + 8, sceneBottom(item->parentItem()));
            } else {
                QCOMPARE(sceneBottom(item), sceneBottom(body));
            }
        }
    }
};

TESSERMOOR_TEST_MAIN(ViewFitTests)
#include "ViewFitTests.moc"
