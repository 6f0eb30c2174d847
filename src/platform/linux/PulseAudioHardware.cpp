#include "platform/linux/PulseAudioHardware.h"

#include "Foundation/Logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstring>

using namespace AudioCodes;

namespace {

constexpr int attemptTimeoutMs = 3000; // a server that accepts but never answers
constexpr int reconnectDelayMs = 1000;
constexpr int writeTimeoutMs = 3000;

QString property(const pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

pid_t processID(const pa_proplist* list)
{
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

QByteArray bytesOf(const PulsePropertyValue& value)
{
    return std::visit(
        [](const auto& v) -> QByteArray {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return {};
            else if constexpr (std::is_same_v<T, std::vector<AudioObjectID>>)
                return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * sizeof(AudioObjectID)));
            else
                return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
        },
        value);
}

} // namespace

// --- requests ---

void PulseRequest::successReply(pa_context*, int success, void* request)
{
    static_cast<PulseRequest*>(request)->success = success != 0;
}

void PulseRequest::indexReply(pa_context*, uint32_t index, void* request)
{
    auto* self = static_cast<PulseRequest*>(request);
    self->index = index;
    self->success = index != PA_INVALID_INDEX;
}

void PulseRequest::stateChanged(pa_operation* operation, void* request)
{
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        return;
    auto* self = static_cast<PulseRequest*>(request);
    {
        std::lock_guard lock(self->mutex);
        self->finished = true;
    }
    self->changed.notify_all();
}

OSStatus PulseAudioHardware::perform(const char* what, const OperationStart& start, int timeoutMs)
{
    if (!m_loop)
        return statusServerUnavailable;
    awaitFirstAttempt();
    PulseRequest request;
    pa_threaded_mainloop_lock(m_loop);
    pa_operation* operation = context() ? start(context(), &request) : nullptr;
    if (!operation) {
        const int error = context() ? pa_context_errno(context()) : 0;
        const OSStatus status = context() ? statusUnsupported : statusServerUnavailable;
        pa_threaded_mainloop_unlock(m_loop);
        report(what, status, error);
        return status;
    }
    if (pa_threaded_mainloop_in_thread(m_loop)) {
        // Waiting here would stall the loop; the server still carries it out.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        pa_threaded_mainloop_unlock(m_loop);
        return 0;
    }
    pa_operation_set_state_callback(operation, &PulseRequest::stateChanged, &request);
    pa_threaded_mainloop_unlock(m_loop);
    {
        std::unique_lock lock(request.mutex);
        request.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return request.finished; });
    }
    pa_threaded_mainloop_lock(m_loop);
    const pa_operation_state_t state = pa_operation_get_state(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (state == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    const int error = context() && !request.success ? pa_context_errno(context()) : 0;
    pa_threaded_mainloop_unlock(m_loop);
    const OSStatus status = state == PA_OPERATION_RUNNING ? statusTimedOut
        : state == PA_OPERATION_CANCELLED                 ? statusServerUnavailable
        : request.success                                 ? 0
                                                          : statusUnsupported;
    report(what, status, error);
    return status;
}

void PulseAudioHardware::report(const char* what, OSStatus status, int error)
{
    const QString operation = QString::fromLatin1(what);
    if (status == 0) {
        m_failures.succeeded(operation);
        return;
    }
    QString reason = error != 0             ? QString::fromUtf8(pa_strerror(error))
        : status == statusTimedOut          ? QStringLiteral("no answer in time")
        : status == statusServerUnavailable ? QStringLiteral("no connection to the sound server")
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
        server(context, info, self);
        of(self)->listDone();
    }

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
        of(self)->dropContext();
        of(self)->connectionFailed();
    }

    static void reconnectDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
    {
        of(self)->stopTimer(of(self)->m_reconnectTimer);
        of(self)->dropContext();
        of(self)->connect();
    }
};

// --- connection ---

struct PulseAudioHardware::Listeners {
    struct Entry {
        AudioObjectID object;
        AudioPropertyAddress address;
        AudioListenerBlock block;
    };
    std::mutex mutex;
    std::map<AudioListenerID, Entry> entries;
    AudioListenerID next = 1;
};

PulseAudioHardware::PulseAudioHardware(int connectTimeoutMs)
    : m_listeners(std::make_shared<Listeners>())
{
    initTaps();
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
    m_syncChanged.wait_until(lock, m_firstAttemptDeadline, [&] { return m_firstAttemptDone; });
    m_firstAttemptAwaited.store(true, std::memory_order_release);
}

PulseAudioHardware::~PulseAudioHardware()
{
    shutdownTaps();
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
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
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tessermoor");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.tessermoor");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Tessermoor", properties);
    pa_proplist_free(properties);
    if (!m_context) {
        connectionFailed();
        return;
    }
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
    if (pa_operation* operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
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
    connectionChanged(true);
}

// Idempotent: the state callback, a failed connect and the attempt timer all end here.
void PulseAudioHardware::connectionFailed()
{
    stopTimer(m_connectTimer);
    // Logged when the connection goes down, not on every retry.
    const QString reason
        = m_context ? QString::fromUtf8(pa_strerror(pa_context_errno(m_context))) : QStringLiteral("no answer in time");
    const bool wasConnected = m_connected.exchange(false);
    if (m_failures.isNew(QStringLiteral("connection"), QStringLiteral("down")))
        qCWarning(lcAudio).noquote() << (wasConnected ? "sound server: connection lost:"
                                                      : "sound server: cannot connect:")
                                     << reason;
    if (wasConnected)
        connectionChanged(false);
    updateMirror([](PulseMirror& mirror, PulseChanges& changes) { mirror.clear(changes); });
    markSynced();
    if (!m_reconnectTimer)
        m_reconnectTimer = startTimer(reconnectDelayMs, &PulseCallbacks::reconnectDue);
}

void PulseAudioHardware::listDone()
{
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
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(milliseconds) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    return api->time_new(api, &when, callback, this);
}

void PulseAudioHardware::stopTimer(pa_time_event*& timer)
{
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
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        updateMirror([&](PulseMirror& mirror, PulseChanges& changes) {
            if (facility == PA_SUBSCRIPTION_EVENT_SINK)
                mirror.removeSink(index, changes);
            else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
                mirror.removeSinkInput(index, changes);
            else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT)
                mirror.removeClient(index, changes);
        });
        return;
    }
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
    updateMirror([&](PulseMirror& mirror, PulseChanges& changes) { mirror.setDefaultSinkName(name, changes); });
}

void PulseAudioHardware::handleSink(const pa_sink_info& info)
{
    PulseSink sink;
    sink.index = info.index;
    sink.name = QString::fromUtf8(info.name ? info.name : "");
    sink.description = QString::fromUtf8(info.description ? info.description : "");
    sink.volume = info.volume;
    sink.muted = info.mute != 0;
    sink.run = property(info.proplist, pulseTapRunProperty);
    updateMirror([&](PulseMirror& mirror, PulseChanges& changes) { mirror.updateSink(sink, changes); });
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
    bool isNew = false;
    bool moved = false;
    pid_t owner = 0;
    updateMirror([&](PulseMirror& mirror, PulseChanges& changes) {
        const auto known = mirror.sinkInputs().find(input.index);
        isNew = known == mirror.sinkInputs().end();
        moved = !isNew && known->second.sink != input.sink;
        mirror.updateSinkInput(input, changes);
        owner = mirror.ownerPid(input);
    });
    if (isNew || moved)
        sinkInputPlaced(input, owner, isNew);
}

void PulseAudioHardware::handleClient(const pa_client_info& info)
{
    PulseClient client;
    client.index = info.index;
    client.pid = processID(info.proplist);
    client.applicationID = applicationID(info.proplist);
    updateMirror([&](PulseMirror& mirror, PulseChanges& changes) { mirror.updateClient(client, changes); });
}

void PulseAudioHardware::updateMirror(const std::function<void(PulseMirror& mirror, PulseChanges& changes)>& update)
{
    PulseChanges changes;
    {
        std::lock_guard lock(m_mirrorMutex);
        update(m_mirror, changes);
    }
    notify(changes);
}

void PulseAudioHardware::readMirror(const std::function<void(const PulseMirror& mirror)>& reader) const
{
    awaitFirstAttempt();
    std::lock_guard lock(m_mirrorMutex);
    reader(m_mirror);
}

AudioObjectID PulseAudioHardware::allocateObjectID()
{
    std::lock_guard lock(m_mirrorMutex);
    return m_mirror.allocateID();
}

// --- listeners ---

void PulseAudioHardware::notify(const PulseChanges& changes)
{
    if (changes.empty())
        return;
    std::vector<AudioListenerID> due;
    {
        std::lock_guard lock(m_listeners->mutex);
        for (const auto& [id, entry] : m_listeners->entries)
            if (changes.count({entry.object, entry.address.selector}))
                due.push_back(id);
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (due.empty() || !application)
        return;
    // Looked up again on delivery, so a listener removed meanwhile stays quiet.
    std::weak_ptr<Listeners> weak = m_listeners;
    QMetaObject::invokeMethod(
        application,
        [weak, due] {
            for (AudioListenerID id : due) {
                AudioListenerBlock block;
                if (const auto listeners = weak.lock()) {
                    std::lock_guard lock(listeners->mutex);
                    const auto found = listeners->entries.find(id);
                    if (found != listeners->entries.end())
                        block = found->second.block;
                }
                if (block)
                    block();
            }
        },
        Qt::QueuedConnection);
}

AudioListenerID PulseAudioHardware::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                        AudioListenerBlock block, OSStatus& status)
{
    std::lock_guard lock(m_listeners->mutex);
    const AudioListenerID id = m_listeners->next++;
    m_listeners->entries[id] = Listeners::Entry{object, address, std::move(block)};
    status = 0;
    return id;
}

OSStatus PulseAudioHardware::removePropertyListener(AudioListenerID listener)
{
    std::lock_guard lock(m_listeners->mutex);
    return m_listeners->entries.erase(listener) ? 0 : statusBadObject;
}

// --- property access ---

std::optional<PulsePropertyValue> PulseAudioHardware::read(AudioObjectID object, const AudioPropertyAddress& address)
{
    awaitFirstAttempt();
    {
        std::lock_guard lock(m_mirrorMutex);
        if (auto value = m_mirror.read(object, address))
            return value;
    }
    return readTapProperty(object, address);
}

bool PulseAudioHardware::hasProperty(AudioObjectID object, const AudioPropertyAddress& address)
{
    return read(object, address).has_value();
}

OSStatus PulseAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                                 uint32_t& size)
{
    const auto value = read(object, address);
    if (!value)
        return statusUnknownProperty;
    size = std::holds_alternative<QString>(*value) ? 8 : uint32_t(bytesOf(*value).size());
    return 0;
}

OSStatus PulseAudioHardware::getPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size,
                                             void* data)
{
    const auto value = read(object, address);
    if (!value || std::holds_alternative<QString>(*value))
        return statusUnknownProperty;
    const QByteArray bytes = bytesOf(*value);
    const bool isList = std::holds_alternative<std::vector<AudioObjectID>>(*value);
    if (!isList && size < uint32_t(bytes.size()))
        return statusBadSize;
    size = std::min(size, uint32_t(bytes.size())) / 4 * 4;
    if (size > 0) // data may be null when there is no room
        std::memcpy(data, bytes.constData(), size);
    return 0;
}

OSStatus PulseAudioHardware::getStringProperty(AudioObjectID object, const AudioPropertyAddress& address,
                                               QString& value)
{
    const auto found = read(object, address);
    if (!found || !std::holds_alternative<QString>(*found))
        return statusUnknownProperty;
    value = std::get<QString>(*found);
    return 0;
}

OSStatus PulseAudioHardware::setPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t size,
                                             const void* data)
{
    if (address.scope != scopeOutput || size < 4 || !data)
        return statusUnknownProperty;
    if (address.selector == virtualMainVolume && address.element == 0) {
        float value;
        std::memcpy(&value, data, sizeof value);
        return writeVolume(object, 0, value);
    }
    if (address.selector == volumeScalar) {
        float value;
        std::memcpy(&value, data, sizeof value);
        return writeVolume(object, address.element, value);
    }
    if (address.selector == mute && address.element == 0) {
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        return writeMute(object, value != 0);
    }
    return statusUnknownProperty;
}

// Element 0 is the average of the channels, and writing it scales them all
// so their balance stays; element n sets channel n only.
OSStatus PulseAudioHardware::writeVolume(AudioObjectID device, uint32_t element, float value)
{
    const pa_volume_t level = scalarToPulseVolume(value);
    return changeSink(
        "set the output volume", device,
        [&](PulseSink& sink) {
            if (element == 0)
                scaleSinkVolume(sink.volume, value);
            else if (element <= sink.volume.channels)
                sink.volume.values[element - 1] = level;
            else
                return false;
            return true;
        },
        [](pa_context* context, const PulseSink& sink, PulseRequest* request) {
            return pa_context_set_sink_volume_by_index(context, sink.index, &sink.volume, &PulseRequest::successReply,
                                                       request);
        });
}

OSStatus PulseAudioHardware::writeMute(AudioObjectID device, bool muted)
{
    return changeSink(
        "set the output mute", device,
        [muted](PulseSink& sink) {
            sink.muted = muted;
            return true;
        },
        [](pa_context* context, const PulseSink& sink, PulseRequest* request) {
            return pa_context_set_sink_mute_by_index(context, sink.index, sink.muted, &PulseRequest::successReply,
                                                     request);
        });
}

OSStatus PulseAudioHardware::changeSink(const char* what, AudioObjectID device,
                                        const std::function<bool(PulseSink& sink)>& edit, const SinkRequest& send)
{
    std::optional<PulseSink> sink;
    readMirror([&](const PulseMirror& mirror) {
        if (const PulseSink* found = mirror.sink(device))
            sink = *found;
    });
    if (!sink)
        return statusBadObject;
    if (!edit(*sink))
        return statusUnknownProperty;
    const OSStatus status = perform(
        what, [&](pa_context* context, PulseRequest* request) { return send(context, *sink, request); },
        writeTimeoutMs);
    if (status != 0)
        return status;
    // Answer the next read with the new value at once; the server's change
    // event then finds nothing new. The edit is made again on the mirror's
    // current entry, so what events brought while we waited is kept.
    updateMirror([&](PulseMirror& mirror, PulseChanges& changes) {
        const auto current = mirror.sinks().find(sink->index);
        if (current == mirror.sinks().end() || current->second.name != sink->name)
            return;
        PulseSink updated = current->second;
        if (edit(updated))
            mirror.updateSink(updated, changes);
    });
    return 0;
}
