#pragma once

#include "Audio/OutputDevice.h"
#include "platform/AudioHardware.h"

#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// One channel inside an interleaved buffer.
struct ChannelRef {
    const float* data = nullptr;
    int stride = 1;
    int frames = 0;
};

// Shared between the controlling side and the real-time callback. The shared
// fields are single atomics accessed with relaxed ordering; the channel slots
// are allocated with the state so rendering never allocates.
struct RenderState {
    static constexpr int capacity = 16;

    RenderState(float gain, int tapBufferOffset)
        : targetGain(gain)
        , appliedGain(gain)
        , tapBufferOffset(tapBufferOffset)
    {}

    std::atomic<float> targetGain;
    std::atomic<float> appliedGain;
    std::atomic<float> blockPeak{0.0f};
    const int tapBufferOffset;
    std::array<ChannelRef, capacity> channels{};
};

// Plays the tap's channels into the output buffers at a gain that moves by at
// most 0.08 per call. Real-time safe: no allocation, lock or system call.
void render(const AudioBufferList& input, AudioBufferList& output, RenderState& state);

class AudioTapError {
public:
    static AudioTapError message(QString text);
    static AudioTapError status(QString step, OSStatus status);

    // The message itself, or "<step> failed (<describe(status)>)".
    QString description() const;

    bool isStatus() const { return m_isStatus; }
    const QString& step() const { return m_text; }
    OSStatus statusCode() const { return m_status; }

private:
    bool m_isStatus = false;
    QString m_text;
    OSStatus m_status = 0;
};

// Lowers one application's loudness: a process tap silences its own output,
// an aggregate device pairs the tap with the output device, and an IO
// procedure replays the tapped audio at the chosen gain.
class AppTap {
public:
    // Creates and starts the tap; throws AudioTapError after tearing down
    // whatever it had created.
    AppTap(AudioHardware& hardware, std::vector<AudioObjectID> processIDs, const OutputDevice& device, float gain,
           const QString& name);
    ~AppTap(); // runs stop()
    AppTap(const AppTap&) = delete;
    AppTap& operator=(const AppTap&) = delete;

    // Idempotent and safe from several threads at once.
    void stop();

    RenderState& state() { return *m_state; }
    const std::vector<AudioObjectID>& processIDs() const { return m_processIDs; }
    const QString& deviceUID() const { return m_deviceUID; }
    // The process tap's uid; on servers where a tap is also a device, that
    // device's uid.
    const QString& tapUID() const { return m_tapUID; }
    // False once the server reports the aggregate device gone for good (its
    // server went away); a stopped tap is not alive either.
    bool isAlive();

private:
    void start(const QString& name);
    void requireFloatFormat();

    AudioHardware& m_hardware;
    std::vector<AudioObjectID> m_processIDs;
    QString m_deviceUID;
    QString m_tapUID;
    std::shared_ptr<RenderState> m_state;
    std::mutex m_lock;
    bool m_stopped = false;
    AudioObjectID m_tapID = 0;
    AudioObjectID m_aggregateID = 0;
    AudioDeviceIOProcID m_ioProcID = 0;
};
