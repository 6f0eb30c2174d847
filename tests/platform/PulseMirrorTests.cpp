#include "platform/linux/PulseMirror.h"
#include "support/TestMain.h"

using namespace AudioCodes;

namespace {

PulseSink sink(uint32_t index, const QString& name, pa_volume_t left, pa_volume_t right, bool muted = false)
{
    PulseSink result;
    result.index = index;
    result.name = name;
    result.description = name.toUpper();
    result.volume.channels = 2;
    result.volume.values[0] = left;
    result.volume.values[1] = right;
    result.muted = muted;
    return result;
}

PulseSinkInput input(uint32_t index, pid_t pid, bool corked, uint32_t client = 0, const QString& appID = {})
{
    PulseSinkInput result;
    result.index = index;
    result.pid = pid;
    result.corked = corked;
    result.client = client;
    result.applicationID = appID;
    return result;
}

template<typename T>
std::optional<T> value(const PulseMirror& mirror, AudioObjectID object, AudioPropertyAddress address)
{
    const auto found = mirror.read(object, address);
    if (!found || !std::holds_alternative<T>(*found))
        return std::nullopt;
    return std::get<T>(*found);
}

std::vector<AudioObjectID> processes(const PulseMirror& mirror)
{
    return value<std::vector<AudioObjectID>>(mirror, systemObject, {processObjectList})
        .value_or(std::vector<AudioObjectID>{});
}

} // namespace

class PulseMirrorTests : public QObject {
    Q_OBJECT

private slots:
    void devices()
    {
        PulseMirror mirror;
        PulseChanges changes;
        mirror.setDefaultSinkName("speakers", changes);
        QCOMPARE(value<uint32_t>(mirror, systemObject, {defaultOutputDevice}), std::nullopt); // not seen yet
        mirror.updateSink(sink(4, "speakers", PA_VOLUME_NORM / 2, PA_VOLUME_NORM), changes);
        const AudioObjectID device = *value<uint32_t>(mirror, systemObject, {defaultOutputDevice});
        QVERIFY(device > 1);
        QVERIFY(changes.count({systemObject, defaultOutputDevice}));
        QCOMPARE(value<QString>(mirror, device, {deviceUID}), QStringLiteral("speakers"));
        QCOMPARE(value<QString>(mirror, device, {AudioCodes::objectName}), QStringLiteral("SPEAKERS"));
        QCOMPARE(value<float>(mirror, device, {virtualMainVolume, scopeOutput, 0}), 0.75f);
        QCOMPARE(value<float>(mirror, device, {volumeScalar, scopeOutput, 0}), 0.75f);
        QCOMPARE(value<float>(mirror, device, {volumeScalar, scopeOutput, 1}), 0.5f);
        QCOMPARE(value<float>(mirror, device, {volumeScalar, scopeOutput, 2}), 1.0f);
        QCOMPARE(value<float>(mirror, device, {volumeScalar, scopeOutput, 3}), std::nullopt);
        QCOMPARE(value<float>(mirror, device, {virtualMainVolume, scopeGlobal, 0}), std::nullopt);
        QCOMPARE(value<uint32_t>(mirror, device, {mute, scopeOutput, 0}), 0u);

        // Only what changed is reported; the id survives the server going away.
        changes.clear();
        mirror.updateSink(sink(4, "speakers", PA_VOLUME_NORM / 2, PA_VOLUME_NORM, true), changes);
        QCOMPARE(changes, (PulseChanges{{device, mute}}));
        changes.clear();
        mirror.clear(changes);
        QVERIFY(changes.count({systemObject, defaultOutputDevice}));
        QCOMPARE(mirror.read(device, {deviceUID}), std::nullopt);
        mirror.setDefaultSinkName("speakers", changes);
        mirror.updateSink(sink(9, "speakers", PA_VOLUME_NORM * 2, PA_VOLUME_NORM * 2), changes);
        QCOMPARE(value<uint32_t>(mirror, systemObject, {defaultOutputDevice}), device);
        QCOMPARE(value<float>(mirror, device, {virtualMainVolume, scopeOutput, 0}), 1.0f); // clamped
    }

    // A tap sink made the default (PipeWire does when its fallback sink was
    // the only other one) is never the output device.
    void tapSinkIsNeverTheOutput_data()
    {
        QTest::addColumn<QStringList>("sinks");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QString>("output");
        const QString tap = "tessermoor_tap_0A0B";
        QTest::newRow("previous output kept")
            << QStringList{"speakers", "hdmi", tap} << QStringList{"hdmi", tap} << "hdmi";
        QTest::newRow("previous output gone, another sink")
            << QStringList{"speakers", tap} << QStringList{"auto_null", tap} << "speakers";
        QTest::newRow("no other sink") << QStringList{tap} << QStringList{"auto_null", tap} << QString();
        QTest::newRow("ordinary default")
            << QStringList{"speakers", "hdmi", tap} << QStringList{tap, "speakers"} << "speakers";
    }

    void tapSinkIsNeverTheOutput()
    {
        QFETCH(QStringList, sinks);
        QFETCH(QStringList, defaults);
        QFETCH(QString, output);
        PulseMirror mirror;
        PulseChanges changes;
        for (qsizetype i = 0; i < sinks.size(); ++i)
            mirror.updateSink(sink(uint32_t(i), sinks[i], PA_VOLUME_NORM, PA_VOLUME_NORM), changes);
        for (const QString& name : defaults)
            mirror.setDefaultSinkName(name, changes);
        QCOMPARE(mirror.outputSinkName(), output);
        const auto device = value<uint32_t>(mirror, systemObject, {defaultOutputDevice});
        if (output.isEmpty()) {
            QCOMPARE(device, std::nullopt);
        } else {
            QVERIFY(device);
            QCOMPARE(mirror.sink(*device)->name, output);
        }
    }

    void processObjects()
    {
        PulseMirror mirror;
        PulseChanges changes;
        PulseClient client;
        client.index = 3;
        client.pid = 700;
        client.applicationID = "org.example.Client";
        mirror.updateClient(client, changes);
        mirror.updateSinkInput(input(10, 500, true, 0, "org.example.Player"), changes);
        mirror.updateSinkInput(input(11, 500, false), changes);
        mirror.updateSinkInput(input(12, 0, true, 3), changes); // owner known only through its client
        mirror.updateSinkInput(input(13, 0, false, 99), changes); // no owner at all
        QVERIFY(changes.count({systemObject, processObjectList}));
        const auto ids = processes(mirror);
        QCOMPARE(ids.size(), size_t(2));
        QVERIFY(std::is_sorted(ids.begin(), ids.end()));
        std::map<int32_t, AudioObjectID> byPid;
        for (AudioObjectID id : ids)
            byPid[*value<int32_t>(mirror, id, {processPID})] = id;
        QCOMPARE(value<uint32_t>(mirror, byPid[500], {processIsRunningOutput}), 1u);
        QCOMPARE(value<QString>(mirror, byPid[500], {processBundleID}), QStringLiteral("org.example.Player"));
        QCOMPARE(value<uint32_t>(mirror, byPid[700], {processIsRunningOutput}), 0u);
        QCOMPARE(value<QString>(mirror, byPid[700], {processBundleID}), QStringLiteral("org.example.Client"));

        // Corking the last running stream changes 'piro'; losing every stream drops the object.
        changes.clear();
        mirror.updateSinkInput(input(11, 500, true), changes);
        QCOMPARE(changes, (PulseChanges{{byPid[500], processIsRunningOutput}}));
        QCOMPARE(value<uint32_t>(mirror, byPid[500], {processIsRunningOutput}), 0u);
        changes.clear();
        mirror.removeSinkInput(10, changes);
        mirror.removeSinkInput(11, changes);
        QVERIFY(changes.count({systemObject, processObjectList}));
        QCOMPARE(processes(mirror), std::vector<AudioObjectID>{byPid[700]});
        QCOMPARE(mirror.read(byPid[500], {processPID}), std::nullopt);
        // The same process playing again gets its old id back.
        mirror.updateSinkInput(input(14, 500, false), changes);
        QCOMPARE(processes(mirror).size(), size_t(2));
        QCOMPARE(value<int32_t>(mirror, byPid[500], {processPID}), 500);
    }

    void volumeConversion()
    {
        QCOMPARE(pulseVolumeToScalar(PA_VOLUME_NORM), 1.0f);
        QCOMPARE(pulseVolumeToScalar(PA_VOLUME_MUTED), 0.0f);
        QCOMPARE(pulseVolumeToScalar(PA_VOLUME_NORM * 3 / 2), 1.0f);
    }

    void scalarToPulse_data()
    {
        QTest::addColumn<float>("scalar");
        QTest::addColumn<uint32_t>("volume");
        QTest::newRow("half") << 0.5f << uint32_t(PA_VOLUME_NORM / 2);
        QTest::newRow("full") << 1.0f << uint32_t(PA_VOLUME_NORM);
        QTest::newRow("above one") << 2.0f << uint32_t(PA_VOLUME_NORM);
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << uint32_t(PA_VOLUME_NORM);
        QTest::newRow("below zero") << -1.0f << uint32_t(PA_VOLUME_MUTED);
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << uint32_t(PA_VOLUME_MUTED);
        QTest::newRow("negative not a number") << -std::numeric_limits<float>::quiet_NaN() << uint32_t(PA_VOLUME_MUTED);
    }

    void scalarToPulse()
    {
        QFETCH(float, scalar);
        QFETCH(uint32_t, volume);
        QCOMPARE(scalarToPulseVolume(scalar), pa_volume_t(volume));
    }
};

TESSERMOOR_TEST_MAIN(PulseMirrorTests)
#include "PulseMirrorTests.moc"
