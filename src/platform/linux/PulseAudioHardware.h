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
// Pass it as the userdata of one of the two reply callbacks below.
struct PulseRequest {
    bool success = false;
    uint32_t index = PA_INVALID_INDEX; // for replies that carry an index (module loads)

    static void successReply(pa_context* context, int success, void* request);
    static void indexReply(pa_context* context, uint32_t index, void* request);

private:
    friend class PulseAudioHardware;
    static void stateChanged(pa_operation* operation, void* request);
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
};

// AudioHardware on the PulseAudio protocol (PulseAudio itself or PipeWire's
// pulse server). A libpulse threaded main loop keeps a mirror of the server's
// sinks, sink inputs and clients current from subscription events; property
// reads are answered from that mirror, writes are sent and waited for. While
// the server is absent everything reads as empty and a timer keeps trying to
// reconnect.
class PulseAudioHardware : public AudioHardware {
public:
    // Starts connecting and returns; reads, writes and isConnected() wait
    // for the first mirror, until at most `connectTimeoutMs` after this.
    explicit PulseAudioHardware(int connectTimeoutMs = 3000);
    ~PulseAudioHardware() override;

    bool isConnected() const;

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

    // Taps, aggregates and IO procedures live in PulseAudioHardwareTaps.cpp.
    OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const QVariantMap& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProc(AudioObjectID device, AudioDeviceIOBlock block, AudioDeviceIOProcID& proc) override;
    OSStatus destroyIOProc(AudioObjectID device, AudioDeviceIOProcID proc) override;
    OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID proc) override;
    OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID proc) override;
    int removeStaleTaps() override;
    // Removes the tap sinks that `run` made (TapRecovery), sending their
    // streams back to the output. Returns how many it removed.
    int removeRunTaps(const QString& run);

private:
    // --- what the tap side builds on ---
    pa_threaded_mainloop* mainLoop() const { return m_loop; }
    // The live context: read it with the loop locked; null while disconnected.
    pa_context* context() const { return m_connected ? m_context : nullptr; }
    // Locks the loop, lets `start` issue one operation (passing the request as
    // the reply callback's userdata) and waits for it with the loop unlocked:
    // 0 when the server answered success, else statusServerUnavailable,
    // statusTimedOut or statusUnsupported (the server refused). Call it
    // without holding the loop lock; on the libpulse thread it only sends.
    // A failure is logged under `what` ("load a tap sink"), once until the
    // operation works again or fails another way.
    using OperationStart = std::function<pa_operation*(pa_context* context, PulseRequest* request)>;
    OSStatus perform(const char* what, const OperationStart& start, int timeoutMs = 3000);
    // Logs the failure of `what` once (see RepeatedFailures); `error` is the
    // server's error code, or 0 when `status` tells all.
    void report(const char* what, OSStatus status, int error = 0);
    // Runs `reader` with the mirror locked (briefly: no server calls inside).
    void readMirror(const std::function<void(const PulseMirror& mirror)>& reader) const;
    AudioObjectID allocateObjectID();
    // Fires the listeners of these properties on the main thread.
    void notify(const PulseChanges& changes);

    // Hooks defined in PulseAudioHardwareTaps.cpp. The two called on the
    // libpulse thread run with the loop locked and the mirror unlocked.
    void initTaps();
    void shutdownTaps();
    // libpulse thread: a new sink input, or one that moved to another sink.
    void sinkInputPlaced(const PulseSinkInput& input, pid_t owner, bool isNew);
    void connectionChanged(bool connected); // libpulse thread
    std::optional<PulsePropertyValue> readTapProperty(AudioObjectID object, const AudioPropertyAddress& address);
    // Removes the tap sinks `chosen` picks among those this instance does not run.
    int removeTapSinks(const std::function<bool(const PulseSink& sink)>& chosen);
    struct TapState;
    TapState* m_taps = nullptr; // owned by the tap side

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
    pa_time_event* startTimer(int milliseconds, pa_time_event_cb_t callback);
    void stopTimer(pa_time_event*& timer);
    void updateMirror(const std::function<void(PulseMirror& mirror, PulseChanges& changes)>& update);

    std::optional<PulsePropertyValue> read(AudioObjectID object, const AudioPropertyAddress& address);
    OSStatus writeVolume(AudioObjectID device, uint32_t element, float value);
    OSStatus writeMute(AudioObjectID device, bool muted);
    // Applies `edit` to the device's sink, sends the edited sink with `send`
    // and, once the server accepted it, applies `edit` to the mirror too.
    // `edit` answers false when the sink has no such property.
    using SinkRequest = std::function<pa_operation*(pa_context* context, const PulseSink& sink, PulseRequest* request)>;
    OSStatus changeSink(const char* what, AudioObjectID device, const std::function<bool(PulseSink& sink)>& edit,
                        const SinkRequest& send);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_connectTimer = nullptr;
    pa_time_event* m_reconnectTimer = nullptr;
    int m_pendingLists = 0;

    mutable std::mutex m_mirrorMutex;
    PulseMirror m_mirror;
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
};
