#pragma once

#include "platform/AudioHardware.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// An in-memory sound server for tests: outputs and streams set by the test,
// writes that can be made to fail with a chosen status, and every write
// recorded. Thread-safe, since writes come from the audio-control queue.
class FakeAudioHardware : public AudioHardware {
public:
    // --- setting up the server ---
    void addOutput(const QString& name, const QString& description, float volume = 1.0f);
    void removeOutput(const QString& name);
    void setDefaultOutput(const QString& name);
    // A stream of process `pid` on the default output, at 100 % and unmuted.
    void addStream(StreamIndex stream, pid_t pid, bool playing, const QString& applicationID = {});
    void removeStream(StreamIndex stream);
    void clearStreams();
    void setPlaying(StreamIndex stream, bool playing);
    // A change made by another program.
    void setStreamLevelFromOutside(StreamIndex stream, const StreamLevel& level);
    std::optional<AudioStream> stream(StreamIndex stream) const;
    std::optional<AudioOutput> output(const QString& name) const;
    // A metered stream's peak; takePeaks() hands it over once, or every
    // time while `holdPeaks` is set.
    void setPeak(StreamIndex stream, float peak);
    bool holdPeaks = false;
    std::set<StreamIndex> meteredStreams() const;
    std::map<pid_t, StreamLevel> processLevels() const;

    // --- listeners ---
    // Runs every listener with these changes, on the calling thread.
    void fireListeners(unsigned changes);
    int listenerCount() const;

    // --- writes ---
    // The status the next writes of stream levels answer (Ok: they work).
    AudioStatus streamWriteStatus = AudioStatus::Ok;
    struct StreamWrite {
        StreamIndex stream;
        StreamLevel level;
    };
    std::vector<StreamWrite> streamWrites() const;
    int outputWrites() const;
    // Runs at the start of every write, on the writing thread (a stalled
    // server blocks here).
    std::function<void()> beforeWrite;
    // Read once the audio-control queue has gone past the removal.
    int staleTapsRemoved = 0;
    int writesBeforeStaleRemoval = -1;
    std::function<void()> staleTapRemoval;

    // --- AudioHardware ---
    std::vector<AudioOutput> outputs() override;
    std::optional<AudioOutput> defaultOutput() override;
    std::vector<AudioStream> streams() override;
    AudioStatus setOutputVolume(const QString& output, float volume) override;
    AudioStatus setOutputMuted(const QString& output, bool muted) override;
    AudioStatus setStreamLevel(StreamIndex stream, const StreamLevel& level) override;
    AudioStatus moveStream(StreamIndex stream, const QString& output) override;
    void setProcessLevels(std::map<pid_t, StreamLevel> levels) override;
    void setMeteredStreams(std::set<StreamIndex> streams) override;
    std::map<StreamIndex, float> takePeaks() override;
    AudioListenerID addListener(AudioListener listener) override;
    void removeListener(AudioListenerID listener) override;
    int removeStaleTaps() override;

private:
    mutable std::recursive_mutex m_mutex;
    std::vector<AudioOutput> m_outputs;
    QString m_default;
    std::map<StreamIndex, AudioStream> m_streams;
    std::map<StreamIndex, float> m_peaks;
    std::set<StreamIndex> m_metered;
    std::map<pid_t, StreamLevel> m_processLevels;
    std::map<AudioListenerID, AudioListener> m_listeners;
    AudioListenerID m_nextListener = 1;
    std::vector<StreamWrite> m_streamWrites;
    int m_outputWrites = 0;
};
