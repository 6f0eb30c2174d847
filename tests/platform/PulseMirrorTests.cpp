/*
 * Tests the bookkeeping behind the output and stream lists with hand-built PulseAudio records, so
 * no sound server is needed. Each mirror test feeds sinks, clients and sink inputs into a fresh
 * PulseMirror, compares the change bits that the update calls return, then reads the resulting
 * outputs and streams. The remaining tests check the conversion between PulseAudio volumes and the
 * 0 to 1 scale, including values out of range.
 */
#include "platform/linux/PulseMirror.h"
#include "support/TestMain.h"

namespace {

// The description is the name in capitals, so a test can tell whether the two fields were swapped.
// The channels are set separately because an output's volume is computed from both.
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

// Leaves the sink, volume and mute at their defaults. A pid of 0 means that the stream doesn't
// name its owner, and the mirror then has to look at the client.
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

} // namespace

class PulseMirrorTests : public QObject {
    Q_OBJECT

private slots:
    void outputs()
    {
        PulseMirror mirror;
        // The default's name may arrive before the sink itself. The change is reported, but
        // there's no output to return until a sink of that name is seen.
        QCOMPARE(mirror.setDefaultSinkName("speakers"), AudioChange::DefaultOutput);
        QVERIFY(!mirror.defaultOutput()); // not seen yet
        // Both bits are set: the list gained an entry, and the awaited default now exists. Its
        // volume is the average of half and full, 0.75.
        QCOMPARE(mirror.updateSink(sink(4, "speakers", PA_VOLUME_NORM / 2, PA_VOLUME_NORM)),
                 AudioChange::Outputs | AudioChange::DefaultOutput);
        QCOMPARE(mirror.defaultOutput(), (AudioOutput{"speakers", "SPEAKERS", 0.75f, false}));

        // Only what changed is reported.
        QCOMPARE(mirror.updateSink(sink(4, "speakers", PA_VOLUME_NORM / 2, PA_VOLUME_NORM)), 0u);
        // Muting the default output changes the list but not the choice of default, so only one
        // bit is set.
        QCOMPARE(mirror.updateSink(sink(4, "speakers", PA_VOLUME_NORM / 2, PA_VOLUME_NORM, true)),
                 AudioChange::Outputs);
        QVERIFY(mirror.defaultOutput()->muted);
        QCOMPARE(mirror.clear(), AudioChange::Outputs | AudioChange::DefaultOutput);
        QVERIFY(mirror.outputs().empty());
        mirror.setDefaultSinkName("speakers");
        mirror.updateSink(sink(9, "speakers", PA_VOLUME_NORM * 2, PA_VOLUME_NORM * 2));
        QCOMPARE(mirror.defaultOutput()->volume, 1.0f); // clamped
    }

    // A capture sink an earlier version left (and a server made the default)
    // is never an output.
    void tapSinkIsNeverAnOutput_data()
    {
        // output is the name that defaultOutput() should give for these sinks, and an empty one
        // means that there is none.
        QTest::addColumn<QStringList>("sinks");
        QTest::addColumn<QString>("defaultSink");
        QTest::addColumn<QString>("output");
        const QString tap = "tessermoor_tap_0A0B";
        QTest::newRow("tap the default: another sink") << QStringList{tap, "speakers"} << tap << "speakers";
        QTest::newRow("no other sink") << QStringList{tap} << tap << QString();
        QTest::newRow("ordinary default") << QStringList{"speakers", "hdmi", tap} << "hdmi" << "hdmi";
    }

    void tapSinkIsNeverAnOutput()
    {
        QFETCH(QStringList, sinks);
        QFETCH(QString, defaultSink);
        QFETCH(QString, output);
        PulseMirror mirror;
        for (qsizetype i = 0; i < sinks.size(); ++i)
            mirror.updateSink(sink(uint32_t(i), sinks[i], PA_VOLUME_NORM, PA_VOLUME_NORM));
        // Set after the sinks here, the reverse of outputs(), so the default is found in either
        // order.
        mirror.setDefaultSinkName(defaultSink);
        QCOMPARE(mirror.defaultOutput().value_or(AudioOutput{}).name, output);
        // Each row holds exactly one capture sink, so one entry fewer is expected: three sinks
        // give two outputs, and the capture sink alone gives none.
        QCOMPARE(qsizetype(mirror.outputs().size()), sinks.size() - 1);
    }

    void streams()
    {
        PulseMirror mirror;
        mirror.updateSink(sink(4, "speakers", PA_VOLUME_NORM, PA_VOLUME_NORM));
        PulseClient client;
        client.index = 3;
        client.pid = 700;
        client.applicationID = "org.example.Client";
        mirror.updateClient(client);
        PulseSinkInput player = input(10, 500, true, 0, "org.example.Player");
        player.sink = 4;
        player.volume.channels = 2;
        // A quarter and a half give 0.5, the louder one. An average, as used for outputs, would
        // give 0.375.
        player.volume.values[0] = PA_VOLUME_NORM / 4;
        player.volume.values[1] = PA_VOLUME_NORM / 2;
        player.muted = true;
        QCOMPARE(mirror.updateSinkInput(player), AudioChange::Streams);
        // The same record again changes nothing, so no bit is set and listeners needn't be told.
        QCOMPARE(mirror.updateSinkInput(player), 0u);
        mirror.updateSinkInput(input(12, 0, false, 3)); // owner known only through its client
        mirror.updateSinkInput(input(13, 0, false, 99)); // no owner at all
        const auto streams = mirror.streams();
        QCOMPARE(streams.size(), size_t(3));
        // The loudest channel is the stream's volume.
        QCOMPARE(streams[0], (AudioStream{10, 500, "org.example.Player", "speakers", false, 0.5f, true}));
        // Pid and application id both come from client 3, since the stream has neither. No sink
        // was set, so the output name is empty, and the unset volume reads as full.
        QCOMPARE(streams[1], (AudioStream{12, 700, "org.example.Client", {}, true, 1.0f, false}));
        // Client 99 is unknown, but the stream is still listed, with pid 0.
        QCOMPARE(streams[2].pid, 0);

        player.corked = false;
        QCOMPARE(mirror.updateSinkInput(player), AudioChange::Streams);
        QVERIFY(mirror.streams()[0].playing);
        QCOMPARE(mirror.removeSinkInput(10), AudioChange::Streams);
        // Removing a stream that's already gone is harmless and reports no change.
        QCOMPARE(mirror.removeSinkInput(10), 0u);
        QCOMPARE(mirror.streams().size(), size_t(2));
    }

    void volumeConversion()
    {
        QCOMPARE(pulseVolumeToScalar(PA_VOLUME_NORM), 1.0f);
        QCOMPARE(pulseVolumeToScalar(PA_VOLUME_MUTED), 0.0f);
        // 150 % is a valid PulseAudio volume, but it reads as 1.0 because the scale ends at the
        // normal volume.
        QCOMPARE(pulseVolumeToScalar(PA_VOLUME_NORM * 3 / 2), 1.0f);
    }

    // Anything above one, infinity included, becomes the normal volume, and anything below zero
    // becomes silence.
    void scalarToPulse_data()
    {
        QTest::addColumn<float>("scalar");
        QTest::addColumn<uint32_t>("volume");
        QTest::newRow("half") << 0.5f << uint32_t(PA_VOLUME_NORM / 2);
        QTest::newRow("full") << 1.0f << uint32_t(PA_VOLUME_NORM);
        QTest::newRow("above one") << 2.0f << uint32_t(PA_VOLUME_NORM);
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << uint32_t(PA_VOLUME_NORM);
        QTest::newRow("below zero") << -1.0f << uint32_t(PA_VOLUME_MUTED);
        // NaN compares false with every number, so a plain range check can let it through. It has
        // to end up silent, whatever its sign bit.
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
