#include "Audio/LevelStore.h"
#include "UI/IslandMetrics.h"
#include "UI/IslandPanel.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <cmath>
#include <future>

namespace {

const QString speakers = QStringLiteral("speakers");

// The volume view on the program's engine over fake services. Applications
// are added before `show`, with their stored levels.
struct Rig {
    ViewFixture fixture;
    FakePlatform& platform = fixture.platform();
    MixerEngine& engine = fixture.services().engine();
    std::map<QString, StreamIndex> streams;

    Rig()
    {
        platform.audio.addOutput(speakers, QStringLiteral("Speakers"), 0.8f);
    }

    // An application with a desktop entry (and so an icon) unless `withIcon`
    // is false, stored at `volume`.
    QString addApp(StreamIndex stream, pid_t pid, const QString& name, float volume = 1.0f, bool muted = false,
                   bool playing = true, bool withIcon = true)
    {
        QString id;
        if (withIcon) {
            id = QStringLiteral("app.") + name.toLower();
            platform.processes.addApplication(pid, QStringLiteral("/opt/") + name + QStringLiteral(".app"), id, name);
        } else {
            platform.processes.paths[pid] = QStringLiteral("/opt/bin/") + name.toLower();
            id = QStringLiteral("path:") + platform.processes.paths[pid];
        }
        platform.audio.addStream(stream, pid, playing, id);
        streams[id] = stream;
        if (volume != 1.0f || muted)
            LevelStore(fixture.services().preferences()).set(id, volume, muted);
        return id;
    }

    // Starts the engine with its meters shown (the island open on this
    // view) and shows the view as tall as the island makes it for five rows.
    bool show()
    {
        engine.start();
        engine.setMetersShown(true);
        return fixture.load(QStringLiteral("VolumeView"),
                            {{QStringLiteral("engine"), QVariant::fromValue<QObject*>(&engine)}},
                            QSize(508, 112 + 360));
    }

    // The engine writes to the device from its audio-control queue.
    float deviceVolume() const
    {
        engine.waitForAudioQueue();
        return platform.audio.output(speakers)->volume;
    }
    bool deviceMuted() const
    {
        engine.waitForAudioQueue();
        return platform.audio.output(speakers)->muted;
    }

    void setPeak(const QString& id, float peak)
    {
        platform.audio.setPeak(streams.at(id), peak);
        engine.pullMeters();
    }

    const AudioApp& app(const QString& id) const
    {
        for (const AudioApp& app : engine.apps())
            if (app.id == id)
                return app;
        qFatal("no application %s", qPrintable(id));
    }

    QQuickItem* item(const QString& name, QObject* under = nullptr) const
    {
        if (!under)
            return fixture.item(name);
        auto* found = under->findChild<QQuickItem*>(name);
        if (!found)
            qWarning() << "no item" << name;
        return found;
    }
    QQuickItem* row(int index) const
    {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(item(QStringLiteral("apps")), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                  Q_ARG(int, index));
        return row;
    }
    QString text(const QString& name, QObject* under = nullptr) const
    {
        return item(name, under)->property("text").toString();
    }
    QString symbol(const QString& name, QObject* under = nullptr) const
    {
        return item(name, under)->property("name").toString();
    }

    // A drag of `slider` from its knob to `fraction` of its width, with the
    // left button down in between.
    void drag(QQuickItem* slider, qreal fraction)
    {
        auto* handle = slider->property("handle").value<QQuickItem*>();
        const QPointF from = handle->mapToItem(slider, QPointF(handle->width() / 2, handle->height() / 2));
        platform.pointerButtons.down = true;
        fixture.drag(slider, from, QPointF(slider->width() * fraction, slider->height() / 2));
        platform.pointerButtons.down = false;
    }
};

} // namespace

class VolumeViewTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void appRowShowsItsLevel_data();
    void appRowShowsItsLevel();
    void meterBar_data();
    void meterBar();
    void rowWithoutIconShowsTheWaveform();
    void rowShowsItsIconAskedOnce();
    void rowShowsTheWaveformUntilItsIconArrives();
    void rowsFollowTheEngineAndMeterTicksKeepThem();
    void slidersPassOnlyDrags_data();
    void slidersPassOnlyDrags();
    void rowButtonsCallTheEngine();
    void systemRow_data();
    void systemRow();
    void captureWarningAndEmptyState();
    void scrollIndicatorShowsWhileRowsAreHidden_data();
    void scrollIndicatorShowsWhileRowsAreHidden();
    void toolTipsStayWholeInsideTheIsland_data();
    void toolTipsStayWholeInsideTheIsland();
};

void VolumeViewTests::appRowShowsItsLevel_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<qreal>("sliderOpacity");

    const QString wave = QStringLiteral("speaker.wave.2.fill");
    const QString slash = QStringLiteral("speaker.slash.fill");
    QTest::newRow("a half rounds away from zero") << 0.375f << false << QStringLiteral("38%") << wave << 1.0;
    QTest::newRow("full") << 1.0f << false << QStringLiteral("100%") << wave << 1.0;
    QTest::newRow("rounds down") << 0.374f << false << QStringLiteral("37%") << wave << 1.0;
    QTest::newRow("inaudible yet not muted") << 0.0005f << false << QStringLiteral("0%") << slash << 1.0;
    QTest::newRow("muted keeps no percentage") << 0.6f << true << QStringLiteral("Muted") << slash << 0.45;
}

void VolumeViewTests::appRowShowsItsLevel()
{
    QFETCH(float, volume);
    QFETCH(bool, muted);
    Rig rig;
    const QString id = rig.addApp(10, 500, QStringLiteral("One"), volume, muted);
    QVERIFY(rig.show());
    QQuickItem* row = rig.row(0);
    QVERIFY(row);

    QTEST(rig.text(QStringLiteral("level"), row), "text");
    QTEST(rig.symbol(QStringLiteral("muteSymbol"), row), "symbol");
    QTEST(rig.item(QStringLiteral("slider"), row)->opacity(), "sliderOpacity");
    QCOMPARE(rig.item(QStringLiteral("slider"), row)->property("value").toFloat(), volume);
    // Every playing row is metered, at full volume too: loud enough to show,
    // unless the row is muted.
    rig.setPeak(id, 0.25f);
    QTRY_COMPARE(rig.item(QStringLiteral("meterFill"), row)->isVisible(), !muted);
}

void VolumeViewTests::meterBar_data()
{
    QTest::addColumn<float>("peak");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<qreal>("fraction");

    QTest::newRow("root 0.01 shows nothing") << 0.0001f << true << 0.0;
    QTest::newRow("root 0.1 is a tenth") << 0.01f << true << 0.1;
    QTest::newRow("a quarter shows half") << 0.25f << true << 0.5;
    QTest::newRow("over full is full") << 4.0f << true << 1.0;
    QTest::newRow("not playing shows nothing") << 0.25f << false << 0.0;
}

void VolumeViewTests::meterBar()
{
    QFETCH(float, peak);
    QFETCH(bool, playing);
    QFETCH(qreal, fraction);
    Rig rig;
    const QString id = rig.addApp(10, 500, QStringLiteral("One"), 0.5f, false, playing);
    QVERIFY(rig.show());
    rig.setPeak(id, peak);
    // A paused row is not measured at all.
    QCOMPARE(rig.engine.meters().value(id), playing ? peak : 0.0f);

    QQuickItem* bar = rig.item(QStringLiteral("meter"), rig.row(0));
    QQuickItem* fill = rig.item(QStringLiteral("meterFill"), bar);
    QTRY_COMPARE(fill->isVisible(), fraction > 0);
    if (fraction > 0) {
        QVERIFY(bar->width() > 100);
        QVERIFY2(std::abs(fill->width() - bar->width() * fraction) < 0.01, qPrintable(QString::number(fill->width())));
        QCOMPARE(fill->height(), 3.0);
    }
}

void VolumeViewTests::rowWithoutIconShowsTheWaveform()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("tool"), 1.0f, false, true, false);
    QVERIFY(rig.show());
    QQuickItem* row = rig.row(0);
    QCOMPARE(rig.symbol(QStringLiteral("iconSymbol"), row), QStringLiteral("waveform"));
    QVERIFY(rig.item(QStringLiteral("iconSymbol"), row)->isVisible());
    QVERIFY(!rig.item(QStringLiteral("appIcon"), row)->isVisible());
}

// The desktop's icon for the row's entry shows in place of the symbol, and
// refreshes that rebuild the row never ask the desktop again.
void VolumeViewTests::rowShowsItsIconAskedOnce()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("Player"));
    const QString entry = QStringLiteral("/opt/Player.app");
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    rig.platform.workspace.icons.insert(entry, icon);
    QVERIFY(rig.show());
    QQuickItem* row = rig.row(0);
    QQuickItem* picture = rig.item(QStringLiteral("appIcon"), row);
    QTRY_VERIFY(picture->isVisible());
    QVERIFY(!rig.item(QStringLiteral("iconSymbol"), row)->isVisible());
    QCOMPARE(picture->property("sourceSize").toSize(), QSize(32, 32));

    for (int i = 0; i < 3; ++i)
        rig.engine.refreshApps();
    rig.platform.audio.setPlaying(10, false);
    rig.engine.refreshApps();
    QTRY_VERIFY(rig.item(QStringLiteral("name"), rig.row(0))->property("color").value<QColor>().alphaF() < 1);
    QVERIFY(rig.item(QStringLiteral("appIcon"), rig.row(0))->isVisible());
    QCOMPARE(rig.platform.workspace.iconsAsked(), QStringList{entry});
}

// An icon that is slow to read (a FIFO, a hung mount) holds neither the
// view nor the rows: the row shows the waveform until its icon arrives.
void VolumeViewTests::rowShowsTheWaveformUntilItsIconArrives()
{
    Rig rig;
    rig.addApp(10, 500, QStringLiteral("Player"));
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    rig.platform.workspace.icons.insert(QStringLiteral("/opt/Player.app"), icon);
    std::promise<void> gate;
    rig.platform.workspace.iconGate = gate.get_future().share();
    auto open = qScopeGuard([&] { gate.set_value(); });
    QVERIFY(rig.show());
    QQuickItem* row = rig.row(0);
    QTRY_COMPARE(rig.platform.workspace.iconsAsked().size(), 1);
    rig.engine.refreshApps();
    QCoreApplication::processEvents();
    QVERIFY(rig.item(QStringLiteral("iconSymbol"), row)->isVisible());
    QVERIFY(!rig.item(QStringLiteral("appIcon"), row)->isVisible());

    open.dismiss();
    gate.set_value();
    QTRY_VERIFY(rig.item(QStringLiteral("appIcon"), rig.row(0))->isVisible());
    QVERIFY(!rig.item(QStringLiteral("iconSymbol"), rig.row(0))->isVisible());
}

// Rows follow the engine's order (playing first, then by name); a meter
// tick changes the meter of each row and nothing else, on the same items.
void VolumeViewTests::rowsFollowTheEngineAndMeterTicksKeepThem()
{
    Rig rig;
    const QString quiet = rig.addApp(10, 500, QStringLiteral("Alpha"), 0.5f, false, false);
    const QString loud = rig.addApp(20, 600, QStringLiteral("Bravo"), 0.5f);
    QVERIFY(rig.show());
    QQuickItem* first = rig.row(0);
    QQuickItem* second = rig.row(1);
    QCOMPARE(first->property("name").toString(), QStringLiteral("Bravo"));
    QCOMPARE(second->property("name").toString(), QStringLiteral("Alpha"));
    QCOMPARE(rig.item(QStringLiteral("name"), second)->property("color").value<QColor>().alphaF(), 0.6f);

    QSignalSpy meters(first, SIGNAL(meterChanged()));
    QSignalSpy volumes(first, SIGNAL(volumeChanged()));
    QSignalSpy names(first, SIGNAL(nameChanged()));
    rig.setPeak(loud, 0.5f);
    QCOMPARE(meters.size(), 1);
    QCOMPARE(volumes.size(), 0);
    QCOMPARE(names.size(), 0);
    QCOMPARE(rig.row(0), first);
    QCOMPARE(rig.row(1), second);
    QCOMPARE(first->property("meter").toFloat(), 0.5f);

    // The quiet one starts playing: it moves up, on its own item.
    rig.platform.audio.setPlaying(10, true);
    rig.engine.refreshApps();
    QTRY_COMPARE(rig.row(0), second);
    QCOMPARE(rig.row(1), first);
    QCOMPARE(second->property("appId").toString(), quiet);
}

void VolumeViewTests::slidersPassOnlyDrags_data()
{
    QTest::addColumn<bool>("system");
    QTest::newRow("application") << false;
    QTest::newRow("system") << true;
}

// A value pushed into a slider (as a re-render does) changes nothing in the
// engine, even with the left button down elsewhere; a drag of the slider does,
// and once it ends pushed values change nothing again.
void VolumeViewTests::slidersPassOnlyDrags()
{
    QFETCH(bool, system);
    Rig rig;
    const QString id = rig.addApp(10, 500, QStringLiteral("One"), 0.8f);
    QVERIFY(rig.show());
    QQuickItem* slider
        = system ? rig.item(QStringLiteral("systemSlider")) : rig.item(QStringLiteral("slider"), rig.row(0));
    const auto level = [&] { return system ? rig.engine.systemVolume() : rig.app(id).volume; };
    const float before = level();
    QCOMPARE(slider->property("value").toFloat(), before);

    rig.platform.pointerButtons.down = true;
    slider->setProperty("value", 0.3);
    QMetaObject::invokeMethod(slider, "moved");
    QCOMPARE(level(), before);
    rig.platform.pointerButtons.down = false;

    rig.drag(slider, 0.25);
    QVERIFY2(std::abs(level() - 0.25f) < 0.05f, qPrintable(QString::number(level())));
    const float dragged = level();
    if (system) // and the output device follows
        QTRY_COMPARE(rig.deviceVolume(), dragged);

    rig.platform.pointerButtons.down = true;
    slider->setProperty("value", 0.9);
    QMetaObject::invokeMethod(slider, "moved");
    QCOMPARE(level(), dragged);
}

void VolumeViewTests::rowButtonsCallTheEngine()
{
    Rig rig;
    const QString id = rig.addApp(10, 500, QStringLiteral("One"), 0.4f);
    QVERIFY(rig.show());
    QQuickItem* row = rig.row(0);
    QQuickItem* mute = rig.item(QStringLiteral("muteButton"), row);
    QCOMPARE(mute->property("tip").toString(), QStringLiteral("Mute One"));

    QVERIFY(rig.fixture.click(mute));
    QVERIFY(rig.app(id).isMuted);
    QTRY_COMPARE(mute->property("tip").toString(), QStringLiteral("Unmute One"));
    QCOMPARE(rig.text(QStringLiteral("level"), row), QStringLiteral("Muted"));

    // A double click on the level restores full volume (and unmutes).
    QQuickItem* level = rig.item(QStringLiteral("level"), row);
    QVERIFY(rig.fixture.doubleClick(level));
    QCOMPARE(rig.app(id).volume, 1.0f);
    QVERIFY(!rig.app(id).isMuted);
    QTRY_COMPARE(rig.text(QStringLiteral("level"), row), QStringLiteral("100%"));
}

void VolumeViewTests::systemRow_data()
{
    QTest::addColumn<float>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("tip");

    const QString wave = QStringLiteral("speaker.wave.2.fill");
    const QString slash = QStringLiteral("speaker.slash.fill");
    QTest::newRow("playing") << 0.8f << false << QStringLiteral("80%") << wave << QStringLiteral("Mute Computer");
    QTest::newRow("muted shows 0%") << 0.8f << true << QStringLiteral("0%") << slash
                                    << QStringLiteral("Unmute Computer");
    QTest::newRow("inaudible") << 0.0005f << false << QStringLiteral("0%") << slash << QStringLiteral("Mute Computer");
}

void VolumeViewTests::systemRow()
{
    QFETCH(float, volume);
    QFETCH(bool, muted);
    Rig rig;
    rig.platform.audio.setOutputVolume(speakers, volume);
    rig.platform.audio.setOutputMuted(speakers, muted);
    QVERIFY(rig.show());
    QQuickItem* line = rig.item(QStringLiteral("systemLine"));
    QTEST(rig.text(QStringLiteral("level"), line), "text");
    QTEST(rig.symbol(QStringLiteral("muteSymbol"), line), "symbol");
    QTEST(rig.symbol(QStringLiteral("systemIcon")), "symbol");
    QTEST(rig.item(QStringLiteral("muteButton"), line)->property("tip").toString(), "tip");
    QCOMPARE(rig.item(QStringLiteral("systemSlider"))->opacity(), muted ? 0.45 : 1.0);
    QCOMPARE(rig.text(QStringLiteral("outputName")), QStringLiteral("Speakers"));

    QQuickItem* mute = rig.item(QStringLiteral("muteButton"), line);
    QVERIFY(rig.fixture.click(mute));
    QCOMPARE(rig.engine.systemMuted(), !muted);
    QTRY_COMPARE(rig.deviceMuted(), !muted);
}

void VolumeViewTests::captureWarningAndEmptyState()
{
    Rig rig;
    QVERIFY(rig.show());
    QQuickItem* warning = rig.item(QStringLiteral("captureWarning"));
    QQuickItem* empty = rig.item(QStringLiteral("emptyState"));
    QVERIFY(!warning->isVisible());
    QVERIFY(empty->isVisible());
    QVERIFY(!rig.item(QStringLiteral("apps"))->isVisible());

    // A level the sound server refuses twice: the warning shows under the
    // system row and its button opens the sound settings.
    rig.platform.audio.streamWriteStatus = AudioStatus::Refused;
    const QString id = rig.addApp(10, 500, QStringLiteral("One"));
    rig.engine.refreshApps();
    rig.engine.applyVolume(0.5f, id);
    QTRY_VERIFY(rig.engine.captureWarning());
    QTRY_VERIFY(warning->isVisible());
    QCOMPARE(rig.text(QStringLiteral("warningText"), warning), *rig.engine.captureWarning());
    QVERIFY(!empty->isVisible());
    QVERIFY(rig.item(QStringLiteral("apps"))->isVisible());
    QCOMPARE(rig.item(QStringLiteral("apps"))->y(), warning->y() + 112);

    QQuickItem* button = rig.item(QStringLiteral("openSoundSettings"), warning);
    QVERIFY(rig.fixture.click(button));
    QCOMPARE(rig.platform.workspace.soundSettingsOpened, 1);
}

void VolumeViewTests::scrollIndicatorShowsWhileRowsAreHidden_data()
{
    QTest::addColumn<int>("apps");
    QTest::addColumn<bool>("shown");
    QTest::newRow("five rows fit") << 5 << false;
    QTest::newRow("a sixth is hidden") << 6 << true;
}

// Not only while the list moves: the hint that rows are hidden stays.
void VolumeViewTests::scrollIndicatorShowsWhileRowsAreHidden()
{
    QFETCH(int, apps);
    QFETCH(bool, shown);
    Rig rig;
    for (int i = 0; i < apps; ++i)
        rig.addApp(StreamIndex(10 + i), pid_t(500 + i), QStringLiteral("App%1").arg(i));
    QVERIFY(rig.show());
    QQuickItem* indicator = rig.item(QStringLiteral("appsIndicator"));
    QVERIFY(indicator);
    QTRY_COMPARE(indicator->property("active").toBool(), shown);
    QCOMPARE(indicator->property("size").toDouble() < 1.0, shown);
    QVERIFY(!rig.item(QStringLiteral("apps"))->property("moving").toBool());
}

void VolumeViewTests::toolTipsStayWholeInsideTheIsland_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("tip");
    // The mute button is the right-most control of a row; the level's tip
    // is the longest.
    const QString longName = QStringLiteral("bell-player-with-a-rather-long-name");
    QTest::newRow("mute, long name") << longName << "muteButton" << QStringLiteral("Unmute ") + longName;
    QTest::newRow("mute, short name") << "Bell" << "muteButton" << "Unmute Bell";
    QTest::newRow("level") << "Bell" << "level" << "Double-click to restore full volume";
}

// In the island's own window, where the outline's shoulders and rounded
// corners mask off the window's edges: a hovered control's tooltip lies
// wholly inside what the window shows.
void VolumeViewTests::toolTipsStayWholeInsideTheIsland()
{
    QFETCH(QString, name);
    QFETCH(QString, control);
    QFETCH(QString, tip);
    Rig rig;
    rig.addApp(10, 500, name, 0.5f, true);
    rig.engine.start();
    NoDesktopStates desktop;
    AppController controller(ViewFixture::storesOf(rig.fixture.services()), desktop);
    rig.fixture.services().chrome().setActiveModule(IslandModule::Volume);
    rig.engine.setExpanded(true);
    QVERIFY(controller.buildViews());
    controller.show();
    IslandPanel& panel = controller.panel();
    QTRY_VERIFY(!panel.mask().isEmpty() && panel.height() > IslandSizes::earHeight * 4);

    // The app row's control (the system row has one of the same name).
    QQuickItem* hovered = nullptr;
    QTRY_VERIFY([&] {
        for (QQuickItem* candidate : ViewFixture::itemsUnder(panel.rootObject())) {
            if (candidate->objectName() != control)
                continue;
            QObject* owner = control == QLatin1String("level") ? candidate->childItems().value(0) : candidate;
            if (owner && owner->property("tip").toString() == tip && candidate->isVisible()
                && candidate->width() > 0)
                hovered = candidate;
        }
        return hovered != nullptr;
    }());
    // The pointer rests on the control wherever the rows settle (they
    // move while the view lays itself out), until the tooltip opens.
    QObject* toolTip = nullptr;
    QPoint resting;
    QTRY_VERIFY([&] {
        const QPoint centre = hovered->mapToScene(QPointF(hovered->width() / 2, hovered->height() / 2)).toPoint();
        if (centre != resting) {
            QTest::mouseMove(&panel, centre - QPoint(2, 0));
            QTest::mouseMove(&panel, centre);
            resting = centre;
        }
        for (QObject* popup : hovered->findChildren<QObject*>())
            if (popup->inherits("QQuickToolTip") && popup->property("opened").toBool())
                toolTip = popup;
        return toolTip != nullptr;
    }());
    auto* background = toolTip->property("background").value<QQuickItem*>();
    auto* text = toolTip->property("contentItem").value<QQuickItem*>();
    QVERIFY(background && text);
    QCOMPARE(text->property("text").toString(), tip);
    // The text fits in the tooltip, wrapped if need be, and the tooltip in
    // the window's mask: no pixel of it is cut off.
    QVERIFY(text->property("contentWidth").toDouble() <= text->width() + 0.5);
    QVERIFY(text->property("contentHeight").toDouble() <= text->height() + 0.5);
    for (QQuickItem* part : {background, text}) {
        const QRect shown = part->mapRectToScene(QRectF(0, 0, part->width(), part->height())).toAlignedRect();
        QVERIFY2((QRegion(shown) - panel.mask()).isEmpty(),
                 qPrintable(QStringLiteral("%1 outside the mask of a window %2 wide")
                                .arg(QDebug::toString(shown))
                                .arg(panel.width())));
    }
    controller.stop();
}

TESSERMOOR_TEST_MAIN(VolumeViewTests)
#include "VolumeViewTests.moc"
