/*
 * Checks how audio object properties are read and written, against a fake hardware object that
 * each test fills itself, so no real device is involved. Qt Test calls a slot ending in _data
 * first, then runs the slot of the same name once per row, where QFETCH picks up the columns by
 * name. The free functions in AudioObjects are tested first: status text, ID lists and strings.
 * OutputDevice follows, with finding the default device, its volume and its mute. Tests seed
 * properties or make their reads fail, call the code, then compare its result or the value left in
 * the fake.
 */
#include "Audio/AudioObjects.h"
#include "Audio/OutputDevice.h"
#include "support/FakeAudioHardware.h"
#include "support/TestMain.h"

using namespace AudioCodes;

// addColumn and QFETCH pass values through QVariant, which needs these types known to the
// meta-type system. The declarations must stand at global scope, ahead of the class that uses
// them.
Q_DECLARE_METATYPE(std::optional<float>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::vector<AudioObjectID>)

class AudioObjectsTests : public QObject {
    Q_OBJECT

private slots:
    void describe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // The four bytes 21 64 65 76 are all printable ASCII, so the text shows them as characters
        // with the decimal value in brackets.
        QTest::newRow("printable code") << int(0x21646576) << "!dev (560227702)";
        QTest::newRow("what") << int(0x77686174) << "what (2003329396)";
        QTest::newRow("negative") << -10851 << "-10851";
        QTest::newRow("minus fifty") << -50 << "-50";
        QTest::newRow("zero") << 0 << "0";
        // Differs from the first row in the top byte alone: 7F is the DEL control character, just
        // past the printable range. One such byte is enough to drop the characters and leave the
        // plain decimal.
        QTest::newRow("one byte out of range") << int(0x7F646576) << "2137286006";
    }

    void describe()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(AudioObjects::describe(status), text);
    }

    void objectIDs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<OSStatus>("failure");
        QTest::addColumn<std::vector<AudioObjectID>>("ids");
        const std::vector<AudioObjectID> three{7, 9, 11};
        // 12 is three IDs of four bytes each. QByteArray copies the bytes, so the row does not
        // depend on the local vector after this function returns.
        const QByteArray threeBytes(reinterpret_cast<const char*>(three.data()), 12);
        QTest::newRow("list") << threeBytes << 0 << three;
        QTest::newRow("empty") << QByteArray() << 0 << std::vector<AudioObjectID>{};
        QTest::newRow("below one slot") << QByteArray(3, 'x') << 0 << std::vector<AudioObjectID>{};
        // Ten bytes hold two whole four-byte IDs; the last two bytes are a piece of the third and
        // must not become an ID.
        QTest::newRow("partial slot dropped") << threeBytes.left(10) << 0 << std::vector<AudioObjectID>{7, 9};
        // The bytes are valid here, so the empty result can come only from the failing status.
        QTest::newRow("read fails") << threeBytes << statusBadObject << std::vector<AudioObjectID>{};
    }

    void objectIDs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(OSStatus, failure);
        QFETCH(std::vector<AudioObjectID>, ids);
        FakeAudioHardware hardware;
        hardware.setBytes(systemObject, {processObjectList}, bytes);
        if (failure)
            hardware.failReads(systemObject, {processObjectList}, failure);
        QCOMPARE(AudioObjects::objectIDs(hardware, systemObject, processObjectList, scopeGlobal), ids);
        // Nothing was set on object 42, so a missing property also gives an empty list, whatever
        // the row holds.
        QVERIFY(AudioObjects::objectIDs(hardware, 42, processObjectList, scopeGlobal).empty());
    }

    void copyString()
    {
        FakeAudioHardware hardware;
        hardware.setString(5, {deviceUID}, QStringLiteral("speakers"));
        hardware.setString(6, {deviceUID}, std::nullopt);
        hardware.setString(7, {deviceUID}, QStringLiteral("x"));
        // Object 7 does hold a string; the failing read must win over it. Object 8 below covers
        // the property that was never set.
        hardware.failReads(7, {deviceUID}, statusBadObject);
        QCOMPARE(AudioObjects::copyString(hardware, 5, deviceUID, scopeGlobal), QStringLiteral("speakers"));
        QCOMPARE(AudioObjects::copyString(hardware, 6, deviceUID, scopeGlobal), std::nullopt);
        QCOMPARE(AudioObjects::copyString(hardware, 7, deviceUID, scopeGlobal), std::nullopt);
        QCOMPARE(AudioObjects::copyString(hardware, 8, deviceUID, scopeGlobal), std::nullopt);
    }

    void currentDevice_data()
    {
        QTest::addColumn<uint32_t>("defaultDevice");
        QTest::addColumn<std::optional<QString>>("uid");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("named") << 40u << std::optional<QString>("spk") << std::optional<QString>("Speakers") << true
                               << "Speakers";
        QTest::newRow("no name") << 40u << std::optional<QString>("spk") << std::optional<QString>() << true
                                 << "Output";
        // An empty UID counts the same as a missing one: without a UID there is no device, even
        // when it has a name. A missing name is milder and is replaced by "Output".
        QTest::newRow("empty uid") << 40u << std::optional<QString>("") << std::optional<QString>("Speakers") << false
                                   << "";
        QTest::newRow("no uid") << 40u << std::optional<QString>() << std::optional<QString>("Speakers") << false << "";
        QTest::newRow("device zero") << 0u << std::optional<QString>("spk") << std::optional<QString>("Speakers")
                                     << false << "";
    }

    void currentDevice()
    {
        QFETCH(uint32_t, defaultDevice);
        QFETCH(std::optional<QString>, uid);
        QFETCH(std::optional<QString>, name);
        QFETCH(bool, exists);
        QFETCH(QString, expectedName);
        FakeAudioHardware hardware;
        // Before a default device is set there is no current device.
        QVERIFY(!OutputDevice::current(hardware));
        hardware.setDefaultOutputDevice(defaultDevice);
        // Object 0 gets the same strings as object 40, so the "device zero" row is refused for its
        // ID and not for lack of a UID.
        for (AudioObjectID device : {0u, 40u}) {
            if (uid)
                hardware.setString(device, {deviceUID}, *uid);
            // The constant is qualified because inside this class plain objectName would find the
            // QObject member.
            if (name)
                hardware.setString(device, {AudioCodes::objectName}, *name);
        }
        const auto device = OutputDevice::current(hardware);
        QCOMPARE(device.has_value(), exists);
        // Both dereferences rely on exists: the comparison above has shown that device holds a
        // value, and the rows that expect a device all supply a UID.
        if (exists)
            QCOMPARE(*device, (OutputDevice{defaultDevice, *uid, expectedName}));
    }

    // Which volume properties the device has decides what volume() reads.
    void volume_data()
    {
        QTest::addColumn<std::optional<float>>("main");
        QTest::addColumn<std::optional<float>>("master");
        QTest::addColumn<std::optional<float>>("left");
        QTest::addColumn<std::optional<float>>("right");
        QTest::addColumn<std::optional<float>>("expected");
        using F = std::optional<float>;
        QTest::newRow("virtual main wins") << F(0.3f) << F(0.9f) << F(0.1f) << F(0.1f) << F(0.3f);
        QTest::newRow("scalar element 0") << F() << F(0.6f) << F(0.1f) << F(0.1f) << F(0.6f);
        // With neither the main volume nor element 0, the channels are averaged: (0.2 + 0.6) / 2 =
        // 0.4. If one channel is missing, the other's value is taken as it is, not halved.
        QTest::newRow("mean of channels") << F() << F() << F(0.2f) << F(0.6f) << F(0.4f);
        QTest::newRow("left only") << F() << F() << F(0.7f) << F() << F(0.7f);
        QTest::newRow("right only") << F() << F() << F() << F(0.5f) << F(0.5f);
        QTest::newRow("none") << F() << F() << F() << F() << F();
    }

    void volume()
    {
        QFETCH(std::optional<float>, main);
        QFETCH(std::optional<float>, master);
        QFETCH(std::optional<float>, left);
        QFETCH(std::optional<float>, right);
        QFETCH(std::optional<float>, expected);
        FakeAudioHardware hardware;
        const OutputDevice device{40, QStringLiteral("spk"), QStringLiteral("Speakers")};
        // Element 0 is the master, 1 the left channel and 2 the right. Elements without a value
        // are left unset, so the device lacks them.
        const std::pair<uint32_t, std::optional<float>> values[] = {{0, master}, {1, left}, {2, right}};
        if (main)
            hardware.setFloat(40, {virtualMainVolume, scopeOutput, 0}, *main);
        for (const auto& [element, value] : values)
            if (value)
                hardware.setFloat(40, {volumeScalar, scopeOutput, element}, *value);
        const auto volume = device.volume(hardware);
        // Presence and value are compared apart so that QCOMPARE sees two floats and allows for
        // rounding in the mean; comparing the optionals would demand exact equality.
        QCOMPARE(volume.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*volume, *expected);
    }

    void unreadableMainVolumeFallsBack()
    {
        FakeAudioHardware hardware;
        const OutputDevice device{40, QStringLiteral("spk"), QStringLiteral("Speakers")};
        hardware.setFloat(40, {virtualMainVolume, scopeOutput, 0}, 0.3f);
        // The main volume exists but cannot be read, so its presence alone must not end the
        // search; the answer is the 0.8 of element 0.
        hardware.failReads(40, {virtualMainVolume, scopeOutput, 0}, statusBadObject);
        hardware.setFloat(40, {volumeScalar, scopeOutput, 0}, 0.8f);
        QCOMPARE(device.volume(hardware), 0.8f);
    }

    void setVolume_data()
    {
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("written");
        QTest::newRow("in range") << 0.25f << 0.25f;
        QTest::newRow("above one") << 1.7f << 1.0f;
        QTest::newRow("below zero") << -0.2f << 0.0f;
        // NaN fails every ordering comparison, so an ordinary clamp may let it through. It has to
        // end as silence.
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
    }

    void setVolume()
    {
        QFETCH(float, requested);
        QFETCH(float, written);
        const OutputDevice device{40, QStringLiteral("spk"), QStringLiteral("Speakers")};
        FakeAudioHardware withMain;
        // The starting 0.5 differs from the written value of every row, so a missing write cannot
        // pass unnoticed.
        withMain.setFloat(40, {virtualMainVolume, scopeOutput, 0}, 0.5f);
        device.setVolume(withMain, requested);
        QCOMPARE(withMain.floatValue(40, {virtualMainVolume, scopeOutput, 0}), written);
        // Once the main volume takes the level, the channel must stay untouched, or the level
        // would be applied twice.
        QCOMPARE(withMain.floatValue(40, {volumeScalar, scopeOutput, 1}), std::nullopt);

        // Without the main volume every scalar element is written, present or not.
        FakeAudioHardware channels;
        device.setVolume(channels, requested);
        for (uint32_t element : {0u, 1u, 2u})
            QCOMPARE(channels.floatValue(40, {volumeScalar, scopeOutput, element}), written);
        QCOMPARE(channels.floatValue(40, {virtualMainVolume, scopeOutput, 0}), std::nullopt);
    }

    void setVolumeKeepsTheBalance_data()
    {
        QTest::addColumn<float>("left");
        QTest::addColumn<float>("right");
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("newLeft");
        QTest::addColumn<float>("newRight");
        // The channels are scaled by requested / mean: the mean of 0.4 and 0.8 is 0.6, so 0.3
        // halves both to 0.2 and 0.4.
        QTest::newRow("lowered") << 0.4f << 0.8f << 0.3f << 0.2f << 0.4f;
        QTest::newRow("raised") << 0.4f << 0.8f << 0.75f << 0.5f << 1.0f;
        // 1.0 / 0.6 would push the right channel to 1.33. The factor is held to 1 / 0.8 = 1.25,
        // which gives 0.5 and 1.0 and keeps the ratio.
        QTest::newRow("loudest stops at full") << 0.4f << 0.8f << 1.0f << 0.5f << 1.0f;
        // A mean of zero gives no factor and no balance to keep, so both channels take the
        // requested level.
        QTest::newRow("silent channels") << 0.0f << 0.0f << 0.6f << 0.6f << 0.6f;
        QTest::newRow("to silence") << 0.4f << 0.8f << 0.0f << 0.0f << 0.0f;
    }

    void setVolumeKeepsTheBalance()
    {
        QFETCH(float, left);
        QFETCH(float, right);
        QFETCH(float, requested);
        QFETCH(float, newLeft);
        QFETCH(float, newRight);
        const OutputDevice device{40, QStringLiteral("spk"), QStringLiteral("Speakers")};
        FakeAudioHardware hardware;
        // Neither the main volume nor element 0 is set, so the current level has to come from the
        // two channels.
        hardware.setFloat(40, {volumeScalar, scopeOutput, 1}, left);
        hardware.setFloat(40, {volumeScalar, scopeOutput, 2}, right);
        device.setVolume(hardware, requested);
        // Scaling rounds, so a small absolute tolerance is used; it also works for the rows that
        // expect zero, where a relative one would not.
        QVERIFY(qAbs(*hardware.floatValue(40, {volumeScalar, scopeOutput, 1}) - newLeft) < 1e-6f);
        QVERIFY(qAbs(*hardware.floatValue(40, {volumeScalar, scopeOutput, 2}) - newRight) < 1e-6f);
    }

    void mute()
    {
        const OutputDevice device{40, QStringLiteral("spk"), QStringLiteral("Speakers")};
        FakeAudioHardware hardware;
        QVERIFY(!device.hasMute(hardware));
        QVERIFY(!device.isMuted(hardware));
        device.setMuted(hardware, true); // no mute property: nothing written
        // AudioCodes:: is needed because this slot is itself called mute and would hide the
        // constant.
        QCOMPARE(hardware.uint32Value(40, {AudioCodes::mute, scopeOutput, 0}), std::nullopt);

        hardware.setUInt32(40, {AudioCodes::mute, scopeOutput, 0}, 0);
        device.setMuted(hardware, true);
        QCOMPARE(hardware.uint32Value(40, {AudioCodes::mute, scopeOutput, 0}), 1u);
        QVERIFY(device.isMuted(hardware));
        // Any value other than zero means muted, not just 1.
        hardware.setUInt32(40, {AudioCodes::mute, scopeOutput, 0}, 7);
        QVERIFY(device.isMuted(hardware));
        // A mute state that cannot be read is reported as not muted. Writing still works below,
        // since setMuted does not depend on a successful read.
        hardware.failReads(40, {AudioCodes::mute, scopeOutput, 0}, statusBadObject);
        QVERIFY(!device.isMuted(hardware));
        device.setMuted(hardware, false);
        QCOMPARE(hardware.uint32Value(40, {AudioCodes::mute, scopeOutput, 0}), 0u);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc code has to be included here, after
// the class.
TESSERMOOR_TEST_MAIN(AudioObjectsTests)
#include "AudioObjectsTests.moc"
