#pragma once

#include "platform/AudioHardware.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

// An in-memory audio server for tests: properties are plain bytes or strings
// set by the test, every platform call can be made to fail with a chosen
// status, and every object created or destroyed is recorded. Thread-safe,
// since taps are created and stopped off the main thread.
class FakeAudioHardware : public AudioHardware {
public:
    // --- setting up the server ---
    void setBytes(AudioObjectID object, AudioPropertyAddress address, QByteArray bytes);
    void setUInt32(AudioObjectID object, AudioPropertyAddress address, uint32_t value);
    void setInt32(AudioObjectID object, AudioPropertyAddress address, int32_t value);
    void setFloat(AudioObjectID object, AudioPropertyAddress address, float value);
    void setIDs(AudioObjectID object, AudioPropertyAddress address, const std::vector<AudioObjectID>& ids);
    void setString(AudioObjectID object, AudioPropertyAddress address, std::optional<QString> value);
    void setFormat(AudioObjectID object, const AudioStreamBasicDescription& format);
    void removeProperty(AudioObjectID object, AudioPropertyAddress address);
    // Reads (and data-size queries) of this property answer `status`.
    void failReads(AudioObjectID object, AudioPropertyAddress address, OSStatus status);

    // A default output device with 'uid ', 'lnam', 'vmvc' and 'mute'.
    void addOutputDevice(AudioObjectID device, const QString& uid, const QString& name, float volume = 1.0f);
    void setDefaultOutputDevice(AudioObjectID device);
    // A process object with 'ppid', 'piro' and 'pbid', appended to 'prs#'.
    void addProcess(AudioObjectID object, int32_t pid, bool runningOutput, const QString& bundleID = {});
    void clearProcesses();

    std::optional<float> floatValue(AudioObjectID object, AudioPropertyAddress address) const;
    std::optional<uint32_t> uint32Value(AudioObjectID object, AudioPropertyAddress address) const;

    // --- listeners ---
    // Runs every listener registered for the property, on the calling thread.
    void fireListeners(AudioObjectID object, AudioPropertyAddress address);
    int listenerCount() const;
    OSStatus listenerStatus = 0;

    // --- taps, aggregate devices and IO procedures ---
    OSStatus createTapStatus = 0;
    OSStatus createAggregateStatus = 0;
    OSStatus createIOProcStatus = 0;
    OSStatus startStatus = 0;
    // The stream format every new aggregate device reports on 'sfmt'.
    AudioStreamBasicDescription aggregateFormat = floatStereo();
    bool aggregateFormatReadable = true;

    struct Counts {
        int tapsCreated = 0, tapsDestroyed = 0;
        int aggregatesCreated = 0, aggregatesDestroyed = 0;
        int ioProcsCreated = 0, ioProcsDestroyed = 0;
        int devicesStarted = 0, devicesStopped = 0;
    };
    Counts counts() const;
    std::vector<TapDescription> tapDescriptions() const;
    std::vector<QVariantMap> aggregateDescriptions() const;
    int liveIOProcs() const;
    // Reports every aggregate device made so far as gone for good ('livn' 0),
    // as when the server that held them went away.
    void loseAggregates();
    // Calls every live IO procedure once with these buffers.
    void renderAll(const AudioBufferList& input, AudioBufferList& output);
    // Read once the audio-control queue has gone past the removal.
    int staleTapsRemoved = 0;
    int tapsCreatedBeforeStaleRemoval = -1;
    // Runs at the start of every stale-tap removal (a stalled server blocks here).
    std::function<void()> staleTapRemoval;
    // Runs at the start of every property write, on the writing thread.
    std::function<void()> propertyWrite;

    static AudioStreamBasicDescription floatStereo();

    // --- AudioHardware ---
    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override;
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size,
                             void* data) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t size,
                             const void* data) override;
    OSStatus getStringProperty(AudioObjectID object, const AudioPropertyAddress& address, QString& value) override;
    AudioListenerID addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                        AudioListenerBlock block, OSStatus& status) override;
    OSStatus removePropertyListener(AudioListenerID listener) override;
    OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const QVariantMap& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProc(AudioObjectID device, AudioDeviceIOBlock block, AudioDeviceIOProcID& proc) override;
    OSStatus destroyIOProc(AudioObjectID device, AudioDeviceIOProcID proc) override;
    OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID proc) override;
    OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID proc) override;
    int removeStaleTaps() override;

private:
    using Key = std::tuple<AudioObjectID, uint32_t, uint32_t, uint32_t>;
    static Key key(AudioObjectID object, const AudioPropertyAddress& address);
    template<typename T> std::optional<T> valueOf(AudioObjectID object, AudioPropertyAddress address) const;
    // Hashed, so a catalogue snapshot over hundreds of process objects costs
    // what the catalogue does rather than what the fake's lookups do.
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Value {
        std::optional<QByteArray> bytes;
        std::optional<QString> string;
        bool isString = false;
    };
    struct Listener {
        AudioObjectID object;
        AudioPropertyAddress address;
        AudioListenerBlock block;
    };

    mutable std::recursive_mutex m_mutex;
    std::unordered_map<Key, Value, KeyHash> m_values;
    std::unordered_map<Key, OSStatus, KeyHash> m_readFailures;
    std::map<AudioListenerID, Listener> m_listeners;
    std::map<AudioDeviceIOProcID, AudioDeviceIOBlock> m_ioProcs;
    std::vector<AudioObjectID> m_processes;
    std::vector<TapDescription> m_taps;
    std::vector<QVariantMap> m_aggregates;
    std::vector<AudioObjectID> m_aggregateIDs;
    Counts m_counts;
    uint64_t m_nextHandle = 1;
    AudioObjectID m_nextObject = 5000;
};
