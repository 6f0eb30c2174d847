#pragma once

#include "platform/AudioHardware.h"

#include <QString>

#include <pulse/volume.h>

#include <map>
#include <optional>
#include <set>
#include <sys/types.h>
#include <utility>
#include <variant>
#include <vector>

// What the server has told us about its sinks, sink inputs and clients, and
// the object ids we hand out for them. Not thread-safe: PulseAudioHardware
// guards it with its own lock.

// The property of our tap sinks that names the run of the program that made them.
inline constexpr char pulseTapRunProperty[] = "tessermoor.run";

struct PulseSink {
    uint32_t index = 0;
    QString name;
    QString description;
    pa_cvolume volume{};
    bool muted = false;
    QString run; // for our own tap sinks: the run of the program that made it
};

struct PulseSinkInput {
    uint32_t index = 0;
    uint32_t sink = 0;
    uint32_t client = 0;
    pid_t pid = 0; // "application.process.id", 0 when absent
    QString applicationID;
    bool corked = false;
};

struct PulseClient {
    uint32_t index = 0;
    pid_t pid = 0;
    QString applicationID;
};

// A property value as the mirror answers it.
using PulsePropertyValue
    = std::variant<uint32_t, int32_t, float, std::vector<AudioObjectID>, QString, AudioStreamBasicDescription>;

// Properties whose value changed, for the listeners.
using PulseChanges = std::set<std::pair<AudioObjectID, uint32_t>>;

class PulseMirror {
public:
    // Our tap sinks are null sinks named with this prefix.
    static bool isTapSink(const QString& name);

    std::optional<PulsePropertyValue> read(AudioObjectID object, const AudioPropertyAddress& address) const;

    // Each updater reports which (object, selector) pairs it changed.
    void setDefaultSinkName(const QString& name, PulseChanges& changes);
    void updateSink(const PulseSink& sink, PulseChanges& changes);
    void removeSink(uint32_t index, PulseChanges& changes);
    void updateSinkInput(const PulseSinkInput& input, PulseChanges& changes);
    void removeSinkInput(uint32_t index, PulseChanges& changes);
    void updateClient(const PulseClient& client, PulseChanges& changes);
    void removeClient(uint32_t index, PulseChanges& changes);
    // Forgets the server's objects (it went away); ids stay reserved.
    void clear(PulseChanges& changes);

    const std::map<uint32_t, PulseSink>& sinks() const { return m_sinks; }
    const std::map<uint32_t, PulseSinkInput>& sinkInputs() const { return m_inputs; }
    const PulseSink* sink(AudioObjectID device) const;
    const PulseSink* sinkNamed(const QString& name) const;
    AudioObjectID deviceID(const QString& sinkName);
    QString defaultSinkName() const { return m_defaultSink; }
    // The sink the default output device stands for. A tap sink never does:
    // a server that makes one the default (PipeWire does when a tap is the
    // only sink besides its own fallback) leaves the output where it was,
    // or on any other sink.
    QString outputSinkName() const;
    // The owning process of a sink input: its own pid, else its client's.
    pid_t ownerPid(const PulseSinkInput& input) const;

    // Ids for objects that are not sinks or processes (taps, aggregates).
    AudioObjectID allocateID() { return m_nextID++; }

private:
    struct Process {
        pid_t pid = 0;
        QString applicationID;
        bool running = false;
    };
    std::map<pid_t, Process> processes() const;
    AudioObjectID processID(pid_t pid);
    std::optional<PulsePropertyValue> readSystem(const AudioPropertyAddress& address) const;
    std::optional<PulsePropertyValue> readDevice(const PulseSink& sink, const AudioPropertyAddress& address) const;
    std::optional<PulsePropertyValue> readProcess(pid_t pid, const AudioPropertyAddress& address) const;
    // Runs `change` and reports the process objects whose list entry or state it changed.
    template<typename Change> void trackProcesses(Change change, PulseChanges& changes);

    std::map<uint32_t, PulseSink> m_sinks;
    std::map<uint32_t, PulseSinkInput> m_inputs;
    std::map<uint32_t, PulseClient> m_clients;
    QString m_defaultSink;
    QString m_lastOutputSink; // the last default that was not a tap sink
    std::map<QString, AudioObjectID> m_deviceIDs; // by sink name, so ids survive reconnects
    std::map<pid_t, AudioObjectID> m_processIDs;
    std::map<AudioObjectID, pid_t> m_pidsByID;
    AudioObjectID m_nextID = 100;
};

// pa volume → 0…1 and back.
float pulseVolumeToScalar(pa_volume_t volume);
pa_volume_t scalarToPulseVolume(float scalar);
// Sets the average of the channels to `average` (0…1), keeping their balance.
void scaleSinkVolume(pa_cvolume& volume, float average);
