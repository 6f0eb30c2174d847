/*
 * Keeps a local mirror of the sound server's sinks, streams and clients, answers reads from it and
 * sends writes to the server. Events arrive on the libpulse thread, update the mirror under
 * m_mirrorMutex and queue a notice for the listeners on the application's thread. A write waits
 * for the server's answer without holding a lock, then enters the accepted value in the mirror.
 * Callbacks take m_mirrorMutex while the loop is locked, so the loop lock must never be taken with
 * that mutex held. A lost connection empties the mirror and starts a timer for the next attempt.
 */
#include "platform/linux/PulseAudioHardware.h"

#include "Foundation/Logging.h"
#include "platform/StreamRecovery.h"
#include "platform/linux/PulseMeters.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstring>

namespace {

constexpr int attemptTimeoutMs = 3000; // a server that accepts but never answers
// The pause between a failed attempt and the next, which keeps a missing server from being tried
// in a tight loop.
constexpr int reconnectDelayMs = 1000;
constexpr int writeTimeoutMs = 3000;
// How long after a stream appears the server may still set its starting volume.
constexpr auto startingWindow = std::chrono::seconds(2);
// How often one stream's level is sent again before the value the server reports is left standing.
constexpr int maxResends = 3;

QString property(const pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

pid_t processID(const pa_proplist* list)
{
    // The id is sent as text. A missing entry, text that is no number, zero and negative values
    // all give 0, which stands for an unknown process throughout.
    bool ok = false;
    const int pid = property(list, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
    return ok && pid > 0 ? pid_t(pid) : 0;
}

// The application's own id, else the one the desktop portal vouches for.
QString applicationID(const pa_proplist* list)
{
    const QString id = property(list, PA_PROP_APPLICATION_ID);
    return id.isEmpty() ? property(list, "pipewire.access.portal.app_id") : id;
}

bool isNormal(const StreamLevel& level)
{
    // Compared in the server's integer steps, so a float that rounds to PA_VOLUME_NORM counts as
    // normal. A muted stream never does, whatever its volume.
    return !level.muted && scalarToPulseVolume(level.volume) == PA_VOLUME_NORM;
}

// The level on every channel the input has.
pa_cvolume levelVolume(const pa_cvolume& current, float volume)
{
    pa_cvolume result{};
    // Each channel gets the same value, so a difference between left and right is levelled out. An
    // input without channels gets two, because pa_cvolume_set() does not accept zero; callers test
    // the channel count before they send the result.
    pa_cvolume_set(&result, current.channels ? current.channels : 2, scalarToPulseVolume(volume));
    return result;
}

} // namespace

// --- requests ---

void PulseRequest::successReply(pa_context*, int success, void* request)
{
    // libpulse calls this before it marks the operation as done, so `success` is in place by the
    // time stateChanged() wakes the waiting thread.
    static_cast<PulseRequest*>(request)->success = success != 0;
}

void PulseRequest::stateChanged(pa_operation* operation, void* request)
{
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        return;
    auto* self = static_cast<PulseRequest*>(request);
    {
        // Set under the mutex, so the change cannot fall between the waiting thread's check of
        // `finished` and its going to sleep, where the wake-up would be lost.
        std::lock_guard lock(self->mutex);
        self->finished = true;
    }
    self->changed.notify_all();
}

// Runs one request and blocks until it is answered, cancelled or out of time. It must not be
// called on the libpulse thread or with the loop locked: the answer is delivered by that thread
// under that lock, so the call would wait for itself.
AudioStatus PulseAudioHardware::perform(const char* what, const OperationStart& start)
{
    if (!m_loop)
        return AudioStatus::Unavailable;
    awaitFirstAttempt();
    PulseRequest request;
    pa_threaded_mainloop_lock(m_loop);
    // The loop stays locked from here until the state callback is set, so the answer cannot arrive
    // before anyone listens for it. Without a context `start` is not called at all.
    pa_operation* operation = context() ? start(context(), &request) : nullptr;
    if (!operation) {
        // Read before unlocking, since another thread's call on the same context could replace the
        // error.
        const int error = context() ? pa_context_errno(context()) : 0;
        const AudioStatus status = !context() ? AudioStatus::Unavailable
            : error == PA_ERR_NOENTITY        ? AudioStatus::NoSuchObject
                                              : AudioStatus::Refused;
        pa_threaded_mainloop_unlock(m_loop);
        report(what, status, error);
        return status;
    }
    pa_operation_set_state_callback(operation, &PulseRequest::stateChanged, &request);
    pa_threaded_mainloop_unlock(m_loop);
    {
        std::unique_lock lock(request.mutex);
        // The wait uses a condition of its own because pa_threaded_mainloop_wait() has no time
        // limit. The loop is unlocked meanwhile, as the libpulse thread needs it to receive the
        // answer.
        request.changed.wait_for(lock, std::chrono::milliseconds(writeTimeoutMs), [&] { return request.finished; });
    }
    // Callbacks run with the loop locked, so having the lock again means that no stateChanged() is
    // still using `request`. Detaching the callback and cancelling a running operation before the
    // unlock ensure that none will use it after this stack frame is gone.
    pa_threaded_mainloop_lock(m_loop);
    // Taken before the cancel below, which would change it. RUNNING here means the time ran out,
    // while CANCELLED means the connection ended under the operation.
    const pa_operation_state_t state = pa_operation_get_state(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (state == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    const int error = context() && !request.success ? pa_context_errno(context()) : 0;
    pa_threaded_mainloop_unlock(m_loop);
    const AudioStatus status = state == PA_OPERATION_RUNNING ? AudioStatus::TimedOut
        : state == PA_OPERATION_CANCELLED                    ? AudioStatus::Unavailable
        : request.success                                    ? AudioStatus::Ok
        : error == PA_ERR_NOENTITY                           ? AudioStatus::NoSuchObject
                                                             : AudioStatus::Refused;
    report(what, status, error);
    return status;
}

void PulseAudioHardware::report(const char* what, AudioStatus status, int error)
{
    const QString operation = QString::fromLatin1(what);
    if (status == AudioStatus::Ok) {
        m_failures.succeeded(operation);
        return;
    }
    // The server's own error text wins over the wording for the status, so a request for a missing
    // object is logged in libpulse's words when an error code is at hand.
    QString reason = error != 0                   ? QString::fromUtf8(pa_strerror(error))
        : status == AudioStatus::TimedOut         ? QStringLiteral("no answer in time")
        : status == AudioStatus::Unavailable      ? QStringLiteral("no connection to the sound server")
        : status == AudioStatus::NoSuchObject     ? QStringLiteral("no such object")
                                                  : QStringLiteral("refused");
    if (m_failures.isNew(operation, reason))
        qCWarning(lcAudio).noquote() << "sound server: could not" << operation + QLatin1Char(':') << reason;
}

// --- libpulse callbacks: each runs on the libpulse thread with the loop locked ---

struct PulseCallbacks {
    static PulseAudioHardware* of(void* self) { return static_cast<PulseAudioHardware*>(self); }

    static void state(pa_context* context, void* self)
    {
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            of(self)->connectionReady();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            of(self)->connectionFailed();
            break;
        default:
            break;
        }
    }

    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self)
    {
        of(self)->handleEvent(type, index);
    }

    static void server(pa_context*, const pa_server_info* info, void* self)
    {
        if (info)
            of(self)->handleServer(*info);
    }

    // A listing calls back once for each entry and then once more with a null info to mark its end
    // or a failure. The null check here and in the two handlers below skips that last call.
    static void sink(pa_context*, const pa_sink_info* info, int, void* self)
    {
        if (info)
            of(self)->handleSink(*info);
    }

    static void sinkInput(pa_context*, const pa_sink_input_info* info, int, void* self)
    {
        if (info)
            of(self)->handleSinkInput(*info);
    }

    static void client(pa_context*, const pa_client_info* info, int, void* self)
    {
        if (info)
            of(self)->handleClient(*info);
    }

    // The first full listing after connecting: the same handlers, counted.
    static void initialServer(pa_context* context, const pa_server_info* info, void* self)
    {
        // Server information is a single answer, not a list, so it counts as finished at once,
        // even when the answer is null.
        server(context, info, self);
        of(self)->listDone();
    }

    // The handler is a template argument because libpulse takes plain function pointers, which
    // cannot carry a captured one. `eol` is positive at the end and negative on failure; both
    // count, so a failed listing does not hold up the readers waiting for the first sync.
    template<typename Info, void (*handler)(pa_context*, const Info*, int, void*)>
    static void initialList(pa_context* context, const Info* info, int eol, void* self)
    {
        handler(context, info, eol, self);
        if (eol)
            of(self)->listDone();
    }

    static void connectTimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        // Abandon the attempt for good, so a late answer cannot revive it.
        of(self)->stopTimer(of(self)->m_connectTimer);
        // Dropped before connectionFailed(), which then finds no context and gives "no answer in
        // time" as the reason instead of an error code that says nothing.
        of(self)->dropContext();
        of(self)->connectionFailed();
    }

    static void reconnectDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        // Cleared first, because connectionFailed() starts a new timer only while this pointer is
        // null; left set, a second failed attempt would be the last. The old context is let go
        // next, since connect() overwrites m_context.
        of(self)->stopTimer(of(self)->m_reconnectTimer);
        of(self)->dropContext();
        of(self)->connect();
    }
};

// --- connection ---

struct PulseAudioHardware::Listeners {
    // Held through a shared pointer, so a notice still queued when the hardware object is
    // destroyed can find out that the listeners are gone.
    std::mutex mutex;
    std::map<AudioListenerID, AudioListener> entries;
    AudioListenerID next = 1;
};

PulseAudioHardware::PulseAudioHardware(int connectTimeoutMs, bool noteChangedStreams)
    : m_listeners(std::make_shared<Listeners>())
    , m_meters(std::make_unique<PulseMeters>())
    , m_noteChangedStreams(noteChangedStreams)
{
    // The deadline counts from construction, not from the first read: with a timeout of 500 ms and
    // a first read 300 ms later, that read waits at most 200 ms.
    m_firstAttemptDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
        m_firstAttemptAwaited = true; // nothing will connect
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    connect();
    pa_threaded_mainloop_unlock(m_loop);
}

// The connection is made on the libpulse thread while the program goes on
// (the panel builds its window meanwhile); the first read, write or
// question waits for it.
void PulseAudioHardware::awaitFirstAttempt() const
{
    if (m_firstAttemptAwaited.load(std::memory_order_acquire))
        return;
    // The libpulse thread ends the attempt itself: it never waits for it.
    if (pa_threaded_mainloop_in_thread(m_loop))
        return;
    std::unique_lock lock(m_syncMutex);
    // Success and failure both end the wait, and so does the deadline. After that no caller waits
    // again: reads answer from what the mirror holds, which may be nothing yet.
    m_syncChanged.wait_until(lock, m_firstAttemptDeadline, [&] { return m_firstAttemptDone; });
    m_firstAttemptAwaited.store(true, std::memory_order_release);
}

PulseAudioHardware::~PulseAudioHardware()
{
    if (!m_loop)
        return;
    // Meters, timers and context belong to the loop and are freed while it is locked. The lock
    // must be released before the stop, which waits for the libpulse thread to end, and that
    // thread may need the lock to get there.
    pa_threaded_mainloop_lock(m_loop);
    m_meters->closeAll();
    stopTimer(m_connectTimer);
    stopTimer(m_reconnectTimer);
    dropContext();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

bool PulseAudioHardware::isConnected() const
{
    awaitFirstAttempt();
    return m_connected;
}

void PulseAudioHardware::connect()
{
    // Called with the loop locked, by the constructor or from a timer callback. The context takes
    // its own copy of the properties, so they are freed straight away.
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tessermoor");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.tessermoor");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Tessermoor", properties);
    pa_proplist_free(properties);
    if (!m_context) {
        connectionFailed();
        return;
    }
    // The callbacks and the timer are in place before the attempt begins, so no state change goes
    // unseen and a server that stays silent still leads to connectionFailed().
    pa_context_set_state_callback(m_context, &PulseCallbacks::state, this);
    pa_context_set_subscribe_callback(m_context, &PulseCallbacks::event, this);
    m_connectTimer = startTimer(attemptTimeoutMs, &PulseCallbacks::connectTimedOut);
    // Never start a server of our own: no server means no audio objects.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        connectionFailed();
}

void PulseAudioHardware::dropContext()
{
    if (!m_context)
        return;
    // Detached before the disconnect, which would otherwise report TERMINATED and run
    // connectionFailed() for a connection that is being given up on purpose.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseAudioHardware::connectionReady()
{
    stopTimer(m_connectTimer);
    m_connected = true;
    if (m_failures.succeeded(QStringLiteral("connection")))
        qCInfo(lcAudio) << "sound server: connected again";
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                             | PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);
    // Subscribed before the lists are requested: a stream that appears while they are on their way
    // is then announced by an event. In the other order it could be missed. The unref gives up
    // only our reference; the request itself goes on.
    if (pa_operation* operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
    // Set before the requests are checked, because one that could not be sent is counted as done
    // in the loop below. The replies themselves cannot come in between, as the loop is locked.
    m_pendingLists = 4;
    pa_operation* operations[] = {
        pa_context_get_server_info(m_context, &PulseCallbacks::initialServer, this),
        pa_context_get_sink_info_list(m_context, &PulseCallbacks::initialList<pa_sink_info, &PulseCallbacks::sink>,
                                      this),
        pa_context_get_sink_input_info_list(
            m_context, &PulseCallbacks::initialList<pa_sink_input_info, &PulseCallbacks::sinkInput>, this),
        pa_context_get_client_info_list(m_context,
                                        &PulseCallbacks::initialList<pa_client_info, &PulseCallbacks::client>, this),
    };
    for (pa_operation* operation : operations) {
        if (operation)
            pa_operation_unref(operation);
        else
            listDone();
    }
}

// Idempotent: the state callback, a failed connect and the attempt timer all end here.
void PulseAudioHardware::connectionFailed()
{
    stopTimer(m_connectTimer);
    // Logged when the connection goes down, not on every retry.
    const QString reason
        = m_context ? QString::fromUtf8(pa_strerror(pa_context_errno(m_context))) : QStringLiteral("no answer in time");
    // The old value tells a connection that broke from an attempt that never got through. The
    // failure is recorded under the fixed word "down", so retries that fail for different reasons
    // still count as the same failure.
    const bool wasConnected = m_connected.exchange(false);
    if (m_failures.isNew(QStringLiteral("connection"), QStringLiteral("down")))
        qCWarning(lcAudio).noquote() << (wasConnected ? "sound server: connection lost:"
                                                      : "sound server: cannot connect:")
                                     << reason;
    m_meters->closeAll();
    // Stream indexes belong to one connection; kept past its end, the levels and birth times could
    // be applied to an unrelated stream that gets the same number later.
    updateMirror([this](PulseMirror& mirror) {
        m_leveling.clear();
        m_born.clear();
        return mirror.clear();
    });
    // A failed attempt counts as finished too, so readers go on with an empty mirror instead of
    // waiting for their deadline.
    markSynced();
    // One failure can bring two calls here. Without the check the second would overwrite the
    // pointer to a timer still running, which could then no longer be stopped.
    if (!m_reconnectTimer)
        m_reconnectTimer = startTimer(reconnectDelayMs, &PulseCallbacks::reconnectDue);
}

void PulseAudioHardware::listDone()
{
    // The first test keeps the count from going below zero.
    if (m_pendingLists > 0 && --m_pendingLists == 0)
        markSynced();
}

void PulseAudioHardware::markSynced()
{
    {
        std::lock_guard lock(m_syncMutex);
        m_firstAttemptDone = true;
    }
    m_syncChanged.notify_all();
}

pa_time_event* PulseAudioHardware::startTimer(int milliseconds, pa_time_event_cb_t callback)
{
    // libpulse timers take a point in time, not a span, and the sum is in microseconds: 3000 ms
    // adds 3,000,000. The event fires once but remains allocated until stopTimer() frees it.
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(milliseconds) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    return api->time_new(api, &when, callback, this);
}

void PulseAudioHardware::stopTimer(pa_time_event*& timer)
{
    // The pointer is passed by reference and nulled below, so stopping a timer twice, or one that
    // was never started, does nothing.
    if (!timer)
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    api->time_free(timer);
    timer = nullptr;
}

// --- the mirror ---

void PulseAudioHardware::handleEvent(pa_subscription_event_type_t type, uint32_t index)
{
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The type packs the kind of object and what happened to it into one value, hence the two
    // masks. A removal is handled at once, since the server has nothing more to tell about an
    // object that is gone.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            noteStreamLevel(index, 0, {}); // gone: nothing left to restore
        updateMirror([&](PulseMirror& mirror) -> unsigned {
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
                m_leveling.erase(index);
                m_born.erase(index);
            }
            if (facility == PA_SUBSCRIPTION_EVENT_SINK)
                return mirror.removeSink(index);
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
                return mirror.removeSinkInput(index);
            if (facility == PA_SUBSCRIPTION_EVENT_CLIENT)
                return mirror.removeClient(index);
            return 0;
        });
        return;
    }
    // New and changed objects take the same path: the event carries only an index, so the full
    // description is fetched, and the handler adds or replaces the entry when it arrives.
    pa_operation* operation = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        operation = pa_context_get_sink_info_by_index(m_context, index, &PulseCallbacks::sink, this);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        operation = pa_context_get_sink_input_info(m_context, index, &PulseCallbacks::sinkInput, this);
    else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT)
        operation = pa_context_get_client_info(m_context, index, &PulseCallbacks::client, this);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        operation = pa_context_get_server_info(m_context, &PulseCallbacks::server, this);
    if (operation)
        pa_operation_unref(operation);
}

void PulseAudioHardware::handleServer(const pa_server_info& info)
{
    const QString name = QString::fromUtf8(info.default_sink_name ? info.default_sink_name : "");
    updateMirror([&](PulseMirror& mirror) { return mirror.setDefaultSinkName(name); });
}

void PulseAudioHardware::handleSink(const pa_sink_info& info)
{
    // The strings in `info` belong to libpulse and last only for this callback, so they are
    // copied. Null ones become empty.
    PulseSink sink;
    sink.index = info.index;
    sink.name = QString::fromUtf8(info.name ? info.name : "");
    sink.description = QString::fromUtf8(info.description ? info.description : "");
    sink.monitorSource = QString::fromUtf8(info.monitor_source_name ? info.monitor_source_name : "");
    sink.ownerModule = info.owner_module;
    sink.volume = info.volume;
    sink.muted = info.mute != 0;
    updateMirror([&](PulseMirror& mirror) { return mirror.updateSink(sink); });
}

void PulseAudioHardware::handleSinkInput(const pa_sink_input_info& info)
{
    PulseSinkInput input;
    input.index = info.index;
    input.sink = info.sink;
    input.client = info.client;
    input.pid = processID(info.proplist);
    input.applicationID = applicationID(info.proplist);
    input.corked = info.corked != 0;
    input.volume = info.volume;
    input.muted = info.mute != 0;
    // Zero channels marks a stream whose volume cannot be set. holdLevel(), levelNewStream() and
    // setStreamLevel() test for it before they send a volume.
    if (!info.has_volume)
        input.volume.channels = 0;
    bool isNew = false;
    bool resend = false;
    pid_t owner = 0;
    // Whether the stream is new, its birth time, the level to hold and the stored entry are
    // settled under one lock, so no reader sees a half-updated state.
    updateMirror([&](PulseMirror& mirror) {
        isNew = !mirror.sinkInput(input.index);
        if (isNew)
            m_born[input.index] = std::chrono::steady_clock::now();
        // This may replace the reported level in `input` with the wanted one before it is stored,
        // so listeners do not see the level jump while the server is being corrected.
        resend = holdLevel(input);
        const unsigned changes = mirror.updateSinkInput(input);
        owner = mirror.ownerPid(input);
        return changes;
    });
    // Both steps wait until the mirror is unlocked: sending needs no lock, and levelNewStream()
    // takes the mirror's lock itself.
    if (resend)
        sendLevel(input.index, input.volume, input.muted);
    if (isNew)
        levelNewStream(input, owner);
}

// Defends a new stream's level against the server's late starting volume. It is called with
// m_mirrorMutex held; true means that `input` now carries the wanted level and the caller has to
// send it.
bool PulseAudioHardware::holdLevel(PulseSinkInput& input)
{
    const auto leveling = m_leveling.find(input.index);
    if (leveling == m_leveling.end() || !input.volume.channels)
        return false;
    const pa_cvolume volume = levelVolume(input.volume, leveling->second.level.volume);
    // The server reports the wanted level, so the hold ends here, and a change made later by
    // someone else is accepted as it comes.
    if (pa_cvolume_equal(&volume, &input.volume) && input.muted == leveling->second.level.muted) {
        m_leveling.erase(leveling);
        return false;
    }
    // Outside the window, or after more than maxResends corrections, the hold is dropped and the
    // reported value is stored. This keeps two programs that each insist on a level from answering
    // one another without end.
    if (std::chrono::steady_clock::now() > leveling->second.until || ++leveling->second.resends > maxResends) {
        m_leveling.erase(leveling);
        return false;
    }
    input.volume = volume;
    input.muted = leveling->second.level.muted;
    return true;
}

void PulseAudioHardware::sendLevel(uint32_t input, const pa_cvolume& volume, bool muted)
{
    // Sent without waiting for a result, because this runs on the libpulse thread, where perform()
    // would block the answer it waits for. The server's next event for the stream shows what
    // became of it.
    if (pa_operation* operation = pa_context_set_sink_input_volume(m_context, input, &volume, nullptr, nullptr))
        pa_operation_unref(operation);
    if (pa_operation* operation = pa_context_set_sink_input_mute(m_context, input, muted, nullptr, nullptr))
        pa_operation_unref(operation);
}

// Runs on the libpulse thread as the server reports the stream, so a
// stream of a turned-down application is heard at its level from its first
// blocks where the server lets the level change in time.
void PulseAudioHardware::levelNewStream(const PulseSinkInput& input, pid_t owner)
{
    std::optional<StreamLevel> level;
    {
        std::lock_guard lock(m_mirrorMutex);
        // An unknown owner is 0 and must not match an entry. The level is copied out so that the
        // lock is free again before anything is sent.
        if (const auto found = m_processLevels.find(owner); owner > 0 && found != m_processLevels.end())
            level = found->second;
    }
    if (!level || !input.volume.channels)
        return;
    const pa_cvolume volume = levelVolume(input.volume, level->volume);
    // A stream that already starts at its level needs neither a request nor a hold.
    if (pa_cvolume_equal(&volume, &input.volume) && level->muted == input.muted)
        return;
    sendLevel(input.index, volume, level->muted);
    noteStreamLevel(input.index, owner, *level);
    updateMirror([&](PulseMirror& mirror) {
        // The window runs from the stream's first sighting, not from now: one first seen at 10.0 s
        // is held until 12.0 s. Without a recorded birth it starts now.
        const auto born = m_born.find(input.index);
        m_leveling[input.index] = Leveling{
            *level, (born == m_born.end() ? std::chrono::steady_clock::now() : born->second) + startingWindow};
        const PulseSinkInput* known = mirror.sinkInput(input.index);
        if (!known)
            return 0u;
        // The wanted level is entered in the mirror right away, so reads made before the server
        // confirms it already show it.
        PulseSinkInput updated = *known;
        updated.volume = volume;
        updated.muted = level->muted;
        return mirror.updateSinkInput(updated);
    });
}

void PulseAudioHardware::handleClient(const pa_client_info& info)
{
    PulseClient client;
    client.index = info.index;
    client.pid = processID(info.proplist);
    client.applicationID = applicationID(info.proplist);
    updateMirror([&](PulseMirror& mirror) { return mirror.updateClient(client); });
}

void PulseAudioHardware::updateMirror(const std::function<unsigned(PulseMirror& mirror)>& update)
{
    // `update` runs under the lock and returns the kinds of change as bits, 0 for none. It must
    // not read or update the mirror through this class again. Listeners are told only after the
    // unlock.
    unsigned changes = 0;
    {
        std::lock_guard lock(m_mirrorMutex);
        changes = update(m_mirror);
    }
    notify(changes);
}

void PulseAudioHardware::readMirror(const std::function<void(const PulseMirror& mirror)>& reader) const
{
    // The wait comes before the lock, because the libpulse thread needs the mirror's mutex to fill
    // it. Pointers into the mirror hold only inside `reader`, so callers copy out what they keep.
    awaitFirstAttempt();
    std::lock_guard lock(m_mirrorMutex);
    reader(m_mirror);
}

// --- listeners ---

void PulseAudioHardware::notify(unsigned changes)
{
    if (changes == 0)
        return;
    {
        std::lock_guard lock(m_listeners->mutex);
        if (m_listeners->entries.empty())
            return;
    }
    // Delivery needs the application's event loop; without an application the notice is dropped,
    // while the mirror is already up to date.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // Looked up on delivery, so a listener removed meanwhile stays quiet.
    std::weak_ptr<Listeners> weak = m_listeners;
    QMetaObject::invokeMethod(
        application,
        [weak, changes] {
            // The listeners are copied and called without the lock, so one of them may add or
            // remove listeners, or read the mirror, without blocking itself.
            std::vector<AudioListener> due;
            if (const auto listeners = weak.lock()) {
                std::lock_guard lock(listeners->mutex);
                for (const auto& [id, listener] : listeners->entries)
                    due.push_back(listener);
            }
            for (const AudioListener& listener : due)
                listener(changes);
        },
        Qt::QueuedConnection);
}

AudioListenerID PulseAudioHardware::addListener(AudioListener listener)
{
    std::lock_guard lock(m_listeners->mutex);
    const AudioListenerID id = m_listeners->next++;
    m_listeners->entries[id] = std::move(listener);
    return id;
}

void PulseAudioHardware::removeListener(AudioListenerID listener)
{
    std::lock_guard lock(m_listeners->mutex);
    m_listeners->entries.erase(listener);
}

// --- reads ---

std::vector<AudioOutput> PulseAudioHardware::outputs()
{
    std::vector<AudioOutput> result;
    readMirror([&](const PulseMirror& mirror) { result = mirror.outputs(); });
    return result;
}

std::optional<AudioOutput> PulseAudioHardware::defaultOutput()
{
    std::optional<AudioOutput> result;
    readMirror([&](const PulseMirror& mirror) { result = mirror.defaultOutput(); });
    return result;
}

std::vector<AudioStream> PulseAudioHardware::streams()
{
    std::vector<AudioStream> result;
    readMirror([&](const PulseMirror& mirror) { result = mirror.streams(); });
    return result;
}

// --- writes ---

AudioStatus PulseAudioHardware::setOutputVolume(const QString& output, float volume)
{
    // A copy, because the request below runs with the mirror unlocked and an event may replace or
    // remove the entry meanwhile.
    std::optional<PulseSink> sink;
    readMirror([&](const PulseMirror& mirror) {
        if (const PulseSink* found = mirror.sinkNamed(output))
            sink = *found;
    });
    if (!sink)
        return AudioStatus::NoSuchObject;
    scaleSinkVolume(sink->volume, volume);
    const AudioStatus status = perform("set the output volume", [&](pa_context* context, PulseRequest* request) {
        return pa_context_set_sink_volume_by_index(context, sink->index, &sink->volume, &PulseRequest::successReply,
                                                   request);
    });
    if (status == AudioStatus::Ok)
        editMirroredSink(output, [&](PulseSink& updated) { updated.volume = sink->volume; });
    return status;
}

// Answers the next read with what the server accepted, at once.
void PulseAudioHardware::editMirroredSink(const QString& output, const std::function<void(PulseSink& sink)>& edit)
{
    updateMirror([&](PulseMirror& mirror) {
        const PulseSink* current = mirror.sinkNamed(output);
        if (!current)
            return 0u;
        // Starts from the present entry, not from a copy made before the write, so a change to
        // another field that arrived in the meantime is kept. If the sink has gone, nothing is
        // entered.
        PulseSink updated = *current;
        edit(updated);
        return mirror.updateSink(updated);
    });
}

AudioStatus PulseAudioHardware::setOutputMuted(const QString& output, bool muted)
{
    // Keeps the bytes alive for the pointer passed to libpulse. The sink is addressed by name
    // without a look at the mirror, so an unknown one is turned down by the server.
    const QByteArray name = output.toUtf8();
    const AudioStatus status = perform("set the output mute", [&](pa_context* context, PulseRequest* request) {
        return pa_context_set_sink_mute_by_name(context, name.constData(), muted, &PulseRequest::successReply,
                                                request);
    });
    if (status == AudioStatus::Ok)
        editMirroredSink(output, [muted](PulseSink& updated) { updated.muted = muted; });
    return status;
}

AudioStatus PulseAudioHardware::setStreamLevel(StreamIndex stream, const StreamLevel& level)
{
    std::optional<PulseSinkInput> input;
    pid_t owner = 0;
    readMirror([&](const PulseMirror& mirror) {
        if (const PulseSinkInput* found = mirror.sinkInput(stream)) {
            input = *found;
            owner = mirror.ownerPid(*found);
        }
    });
    if (!input)
        return AudioStatus::NoSuchObject;
    const pa_cvolume volume = levelVolume(input->volume, level.volume);
    AudioStatus status = AudioStatus::Ok;
    // Noted before the write: a crash while it is on its way still finds it.
    if (!isNormal(level))
        noteStreamLevel(stream, owner, level);
    // Parts that already match are not sent. A stream without a settable volume skips this step
    // but can still be muted below.
    if (input->volume.channels && !pa_cvolume_equal(&volume, &input->volume)) {
        status = perform("set a stream's volume", [&](pa_context* context, PulseRequest* request) {
            return pa_context_set_sink_input_volume(context, stream, &volume, &PulseRequest::successReply, request);
        });
    }
    // The mute is tried only if the volume went through, so the status returned is that of the
    // first failure.
    if (status == AudioStatus::Ok && level.muted != input->muted) {
        status = perform("set a stream's mute", [&](pa_context* context, PulseRequest* request) {
            return pa_context_set_sink_input_mute(context, stream, level.muted, &PulseRequest::successReply, request);
        });
    }
    if (status != AudioStatus::Ok)
        return status;
    // A return to normal is noted only after the server accepted it, the reverse of the order
    // above. If the write fails, the note remains and the stream can still be restored later.
    if (isNormal(level))
        noteStreamLevel(stream, owner, level);
    updateMirror([&](PulseMirror& mirror) {
        const PulseSinkInput* current = mirror.sinkInput(stream);
        if (!current)
            return 0u;

        PulseSinkInput updated = *current;
        if (updated.volume.channels)
            updated.volume = volume;
        updated.muted = level.muted;
        return mirror.updateSinkInput(updated);
    });
    return AudioStatus::Ok;
}

AudioStatus PulseAudioHardware::moveStream(StreamIndex stream, const QString& output)
{
    const QByteArray name = output.toUtf8();
    // The mirror is not edited here: the server announces the move as a change of the stream, and
    // handleSinkInput() then brings in the new sink.
    return perform("move a stream", [&](pa_context* context, PulseRequest* request) {
        return pa_context_move_sink_input_by_name(context, stream, name.constData(), &PulseRequest::successReply,
                                                  request);
    });
}

void PulseAudioHardware::setProcessLevels(std::map<pid_t, StreamLevel> levels)
{
    // The libpulse thread looks levels up here as streams appear, hence the lock. The new map
    // replaces the old one whole and affects only streams that appear later; those already playing
    // are set through setStreamLevel().
    std::lock_guard lock(m_mirrorMutex);
    m_processLevels = std::move(levels);
}

void PulseAudioHardware::noteStreamLevel(StreamIndex stream, pid_t owner, const StreamLevel& level)
{
    if (!m_noteChangedStreams)
        return;
    std::lock_guard lock(m_changedMutex);
    // True only when a stream joins or leaves the set, because the notes hold its index and owner
    // but not its level. Turning one down to 0.5 writes them; going on to 0.4 does not, and going
    // back to normal writes them again.
    const bool changed = isNormal(level) ? m_changedStreams.erase(stream) > 0
                                         : m_changedStreams.insert_or_assign(stream, owner).second;
    if (changed)
        StreamRecovery::writeNotes(StreamRecovery::currentRun(), m_changedStreams);
}

int PulseAudioHardware::restoreStreams(const std::map<StreamIndex, pid_t>& streams)
{
    std::vector<StreamIndex> owned;
    readMirror([&](const PulseMirror& mirror) {
        for (const auto& [stream, pid] : streams) {
            const PulseSinkInput* input = mirror.sinkInput(stream);
            // Indexes can be given out again, so a stream is restored only if it still belongs to
            // the process noted for it.
            if (input && mirror.ownerPid(*input) == pid)
                owned.push_back(stream);
        }
    });
    int restored = 0;
    // Done after the read has ended, since setStreamLevel() takes the mirror's lock itself and
    // waits for the server. A stream that fails is left out of the count and the rest are still
    // tried.
    for (StreamIndex stream : owned)
        restored += setStreamLevel(stream, {}) == AudioStatus::Ok ? 1 : 0;
    return restored;
}

// --- meters ---

void PulseAudioHardware::setMeteredStreams(std::set<StreamIndex> streams)
{
    if (!m_loop)
        return;
    awaitFirstAttempt();
    std::map<StreamIndex, QString> sources;
    {
        std::lock_guard lock(m_mirrorMutex);
        for (StreamIndex stream : streams) {
            const PulseSinkInput* input = m_mirror.sinkInput(stream);
            // A stream is metered through the monitor source of the sink it plays on. An unknown
            // stream and an unknown sink both end as end() and are left out.
            const auto sink = input ? m_mirror.sinks().find(input->sink) : m_mirror.sinks().end();
            if (sink != m_mirror.sinks().end())
                sources[stream] = sink->second.monitorSource;
        }
    }
    // Taken only after the mirror's lock is released. A callback holds the loop while it waits for
    // the mirror, so holding them the other way round here could leave both threads waiting for
    // ever.
    pa_threaded_mainloop_lock(m_loop);
    m_meters->follow(context(), sources);
    pa_threaded_mainloop_unlock(m_loop);
}

std::map<StreamIndex, float> PulseAudioHardware::takePeaks()
{
    return m_meters->takePeaks();
}

// --- what an earlier version left ---

int PulseAudioHardware::removeStaleTaps()
{
    // The work is listed first and done afterwards, because moving streams and unloading modules
    // wait for the server and must not run while the mirror is locked.
    struct Stale {
        QString name;
        uint32_t module;
        std::vector<uint32_t> inputs;
    };
    std::vector<Stale> stale;
    QString output;
    readMirror([&](const PulseMirror& mirror) {
        if (const auto device = mirror.defaultOutput())
            output = device->name;
        for (const auto& [index, sink] : mirror.sinks()) {
            // A sink is removed by unloading the module that made it, so one without an owner
            // module is passed over.
            if (!PulseMirror::isTapSink(sink.name) || sink.ownerModule == PA_INVALID_INDEX)
                continue;
            Stale entry{sink.name, sink.ownerModule, {}};
            for (const auto& [inputIndex, input] : mirror.sinkInputs())
                if (input.sink == index)
                    entry.inputs.push_back(inputIndex);
            stale.push_back(std::move(entry));
        }
    });
    int removed = 0;
    for (const Stale& sink : stale) {
        // Streams leave for the default output before their sink goes away. A move that fails does
        // not stop the removal, and without a default output none is tried.
        if (!output.isEmpty()) {
            for (uint32_t input : sink.inputs)
                moveStream(input, output);
        }
        const AudioStatus status = perform("remove a capture sink", [&](pa_context* context, PulseRequest* request) {
            return pa_context_unload_module(context, sink.module, &PulseRequest::successReply, request);
        });
        // Counts the sinks the server really unloaded, not those that were found.
        if (status == AudioStatus::Ok)
            ++removed;
    }
    return removed;
}
