#pragma once

#include "Foundation/RepeatedFailures.h"
#include "platform/AudioHardware.h"
#include "platform/linux/PulseMirror.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// One request sent to the server, waited for by PulseAudioHardware::perform.
// Pass it as the userdata of the reply callback below.
struct PulseRequest {
    bool success = false;

    static void successReply(pa_context* context, int success, void* request);

private:
    friend class PulseAudioHardware;
    static void stateChanged(pa_operation* operation, void* request);
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
};

class PulseMeters;

// AudioHardware on the PulseAudio protocol (PulseAudio itself or PipeWire's
// pulse server). A libpulse threaded main loop keeps a mirror of the server's
// sinks, sink inputs and clients current from subscription events; reads are
// answered from that mirror, writes are sent and waited for. While the
// server is absent everything reads as empty and a timer keeps trying to
// reconnect.
//
// Every stream this instance turns away from the normal level (not 100 %, or
// muted) is noted in StreamRecovery's file for this run, so a helper that
// outlives a crash can give it back.
class PulseAudioHardware : public AudioHardware {
public:
    // Starts connecting and returns; reads, writes and isConnected() wait
    // for the first mirror, until at most `connectTimeoutMs` after this.
    explicit PulseAudioHardware(int connectTimeoutMs = 3000, bool noteChangedStreams = true);
    ~PulseAudioHardware() override;

    bool isConnected() const;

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

    // The streams whose owner still is `pid` go back to 100 % and unmuted.
    // Returns how many it wrote.
    int restoreStreams(const std::map<StreamIndex, pid_t>& streams);

private:
    // Locks the loop, lets `start` issue one operation (passing the request as
    // the reply callback's userdata) and waits for it with the loop unlocked.
    // A failure is logged under `what` ("set a stream's volume"), once until
    // the operation works again or fails another way.
    using OperationStart = std::function<pa_operation*(pa_context* context, PulseRequest* request)>;
    AudioStatus perform(const char* what, const OperationStart& start);
    void report(const char* what, AudioStatus status, int error = 0);
    // Runs `reader` with the mirror locked (briefly: no server calls inside).
    void readMirror(const std::function<void(const PulseMirror& mirror)>& reader) const;
    void updateMirror(const std::function<unsigned(PulseMirror& mirror)>& update);
    void editMirroredSink(const QString& output, const std::function<void(PulseSink& sink)>& edit);
    // Tells the listeners on the main thread.
    void notify(unsigned changes);
    // The live context: read it with the loop locked; null while disconnected.
    pa_context* context() const { return m_connected ? m_context : nullptr; }
    void noteStreamLevel(StreamIndex stream, pid_t owner, const StreamLevel& level);

    // --- connection and mirror (libpulse thread, loop locked) ---
    friend struct PulseCallbacks;
    void connect();
    void dropContext();
    void connectionReady();
    void connectionFailed();
    void markSynced();
    void listDone();
    void handleEvent(pa_subscription_event_type_t type, uint32_t index);
    void handleServer(const pa_server_info& info);
    void handleSink(const pa_sink_info& info);
    void handleSinkInput(const pa_sink_input_info& info);
    void handleClient(const pa_client_info& info);
    // A new stream of a process with a level gets it at once.
    void levelNewStream(const PulseSinkInput& input, pid_t owner);
    pa_time_event* startTimer(int milliseconds, pa_time_event_cb_t callback);
    void stopTimer(pa_time_event*& timer);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_connectTimer = nullptr;
    pa_time_event* m_reconnectTimer = nullptr;
    int m_pendingLists = 0;

    mutable std::mutex m_mirrorMutex;
    PulseMirror m_mirror;
    std::map<pid_t, StreamLevel> m_processLevels; // under m_mirrorMutex
    // A level given to a stream in its first moments, when the server may
    // still apply the volume it starts streams with: kept on it until the
    // server reports it (under m_mirrorMutex).
    struct Leveling {
        StreamLevel level;
        std::chrono::steady_clock::time_point until;
        int resends = 0;
    };
    std::map<uint32_t, Leveling> m_leveling;
    std::map<uint32_t, std::chrono::steady_clock::time_point> m_born; // when each stream appeared
    // Under m_mirrorMutex: whether the input's report must be corrected to
    // its pending level (and the level sent again).
    bool holdLevel(PulseSinkInput& input);
    void sendLevel(uint32_t input, const pa_cvolume& volume, bool muted);
    std::atomic<bool> m_connected = false;

    // Waits, once, until the first connection attempt is over or its
    // deadline passed; on the libpulse thread it returns at once.
    void awaitFirstAttempt() const;

    mutable std::mutex m_syncMutex;
    mutable std::condition_variable m_syncChanged;
    bool m_firstAttemptDone = false;
    std::chrono::steady_clock::time_point m_firstAttemptDeadline;
    mutable std::atomic<bool> m_firstAttemptAwaited = false;

    struct Listeners;
    std::shared_ptr<Listeners> m_listeners;
    RepeatedFailures m_failures;

    std::unique_ptr<PulseMeters> m_meters; // loop locked

    bool m_noteChangedStreams;
    std::mutex m_changedMutex;
    std::map<StreamIndex, pid_t> m_changedStreams; // streams away from the normal level
};
