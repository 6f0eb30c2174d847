#pragma once

#include "platform/AudioHardware.h"

#include <QString>

#include <pulse/def.h>
#include <pulse/volume.h>

#include <map>
#include <optional>
#include <sys/types.h>
#include <vector>

// What the server has told us about its sinks, sink inputs and clients. Not
// thread-safe: PulseAudioHardware guards it with its own lock.

struct PulseSink {
    uint32_t index = 0;
    QString name;
    QString description;
    QString monitorSource;
    uint32_t ownerModule = PA_INVALID_INDEX;
    pa_cvolume volume{};
    bool muted = false;
};

struct PulseSinkInput {
    uint32_t index = 0;
    uint32_t sink = 0;
    uint32_t client = 0;
    pid_t pid = 0; // "application.process.id", 0 when absent
    QString applicationID;
    bool corked = false;
    pa_cvolume volume{};
    bool muted = false;
};

struct PulseClient {
    uint32_t index = 0;
    pid_t pid = 0;
    QString applicationID;
};

class PulseMirror {
public:
    // Capture sinks an earlier version of the program made for itself.
    static bool isTapSink(const QString& name);

    // Each updater answers which AudioChange parts it changed.
    unsigned setDefaultSinkName(const QString& name);
    unsigned updateSink(const PulseSink& sink);
    unsigned removeSink(uint32_t index);
    unsigned updateSinkInput(const PulseSinkInput& input);
    unsigned removeSinkInput(uint32_t index);
    unsigned updateClient(const PulseClient& client);
    unsigned removeClient(uint32_t index);
    // Forgets the server's objects (it went away).
    unsigned clear();

    const std::map<uint32_t, PulseSink>& sinks() const { return m_sinks; }
    const std::map<uint32_t, PulseSinkInput>& sinkInputs() const { return m_inputs; }
    const PulseSink* sinkNamed(const QString& name) const;
    const PulseSinkInput* sinkInput(uint32_t index) const;
    QString defaultSinkName() const { return m_defaultSink; }
    // The owning process of a sink input: its own pid, else its client's.
    pid_t ownerPid(const PulseSinkInput& input) const;

    // The platform's view: capture sinks are not outputs, and the default
    // output is the default sink unless that is one of them.
    std::vector<AudioOutput> outputs() const;
    std::optional<AudioOutput> defaultOutput() const;
    std::vector<AudioStream> streams() const;

private:
    AudioStream stream(const PulseSinkInput& input) const;
    QString outputSinkName() const;

    std::map<uint32_t, PulseSink> m_sinks;
    std::map<uint32_t, PulseSinkInput> m_inputs;
    std::map<uint32_t, PulseClient> m_clients;
    QString m_defaultSink;
};

// pa volume → 0…1 and back.
float pulseVolumeToScalar(pa_volume_t volume);
pa_volume_t scalarToPulseVolume(float scalar);
// Sets the average of the channels to `average` (0…1), keeping their balance.
void scaleSinkVolume(pa_cvolume& volume, float average);
