// Process taps, aggregate devices and IO procedures on the PulseAudio protocol.
//
// A process tap is a module-null-sink named "tessermoor_tap_<uuid>" into which
// every sink input of the tapped processes is moved, so their own output is
// silent; its 'tuid' is the sink name. An aggregate device pairs a record
// stream on that sink's monitor with a playback stream on the output sink
// (PulseTapStreams); its IO procedure is the block those streams call.
//
// The streams are moved when the aggregate device starts, once the record
// stream listens: a fresh null sink renders its first block of up to two
// seconds at once, which would swallow that much of the application and
// delay the tap by as much. So the sink's clock is restarted (suspend and
// resume) after the record stream asked for short fragments, and only then
// do the application's streams go in.

#include "platform/linux/PulseAudioHardware.h"
#include "platform/linux/PulseTapStreams.h"

#include "Foundation/Uuid.h"
#include "platform/TapRecovery.h"

#include <chrono>
#include <set>
#include <thread>

using namespace AudioCodes;

namespace {

const QString tapSinkPrefix = QStringLiteral("tessermoor_tap_");
constexpr int streamReadyTimeoutMs = 3000;

struct SinkDetails {
    uint32_t ownerModule = PA_INVALID_INDEX;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
};

struct SinkQuery {
    PulseRequest* request = nullptr;
    std::optional<SinkDetails> details;

    static void reply(pa_context*, const pa_sink_info* info, int, void* self)
    {
        auto* query = static_cast<SinkQuery*>(self);
        if (!info)
            return;
        query->details = SinkDetails{info->owner_module, info->sample_spec, info->channel_map};
        query->request->success = true;
    }
};

struct ModuleLoad {
    PulseRequest* request = nullptr;
    uint32_t index = PA_INVALID_INDEX;

    static void reply(pa_context*, uint32_t index, void* self)
    {
        auto* load = static_cast<ModuleLoad*>(self);
        load->index = index;
        load->request->success = index != PA_INVALID_INDEX;
    }
};

// module-null-sink arguments. The description is the application's name,
// which comes from outside: quotes and backslashes are dropped so it cannot
// end the quoted value and add arguments of its own. The sink carries this
// run's marker, so a guardian can undo the run's taps if it dies.
QByteArray nullSinkArguments(const QString& sinkName, const QString& description, uint32_t rate)
{
    QString clean;
    for (const QChar c : description) {
        if (c != QLatin1Char('"') && c != QLatin1Char('\'') && c != QLatin1Char('\\') && c.isPrint())
            clean.append(c);
    }
    return QStringLiteral("sink_name=%1 format=float32le rate=%2 channels=2 channel_map=front-left,front-right "
                          "sink_properties='device.description=\"%3\" %4=%5'")
        .arg(sinkName)
        .arg(rate)
        .arg(clean, QLatin1String(pulseTapRunProperty), TapRecovery::currentRun())
        .toUtf8();
}

bool isTapSink(const QString& name)
{
    return PulseMirror::isTapSink(name);
}

// Where a tap's streams are played when they leave it: `returnSink` while it
// exists, else the output device, which is never a tap.
QString outputSink(const PulseMirror& mirror, const QString& returnSink)
{
    if (!returnSink.isEmpty() && !isTapSink(returnSink) && mirror.sinkNamed(returnSink))
        return returnSink;
    return mirror.outputSinkName();
}

} // namespace

struct PulseAudioHardware::TapState {
    explicit TapState(PulseAudioHardware& hardware)
        : hardware(hardware)
    {}

    struct Tap {
        QString sinkName;
        uint32_t module = PA_INVALID_INDEX; // PA_INVALID_INDEX once the server that held it is gone
        std::set<pid_t> pids;
        QString returnSink; // the output its streams go back to
        bool capturing = false; // its processes' streams go into it
    };
    struct Aggregate {
        AudioObjectID tap = 0;
        std::shared_ptr<PulseTapStreams> streams; // used with the loop locked
        AudioDeviceIOProcID proc = 0;
    };

    PulseAudioHardware& hardware;
    std::mutex mutex; // guards the maps; never held while waiting for the server
    std::map<AudioObjectID, Tap> taps;
    std::map<AudioObjectID, Aggregate> aggregates;
    AudioDeviceIOProcID nextProc = 1;
    std::atomic<uint32_t> ownClient = PA_INVALID_INDEX; // our own streams are never tapped

    std::shared_ptr<PulseTapStreams> streams(AudioObjectID device, AudioDeviceIOProcID proc = 0)
    {
        std::lock_guard lock(mutex);
        const auto found = aggregates.find(device);
        if (found == aggregates.end() || (proc != 0 && found->second.proc != proc))
            return nullptr;
        return found->second.streams;
    }

    // Runs `work` with the libpulse loop locked.
    template<typename Work> void withLoop(Work work)
    {
        if (!hardware.mainLoop())
            return;
        pa_threaded_mainloop_lock(hardware.mainLoop());
        work();
        pa_threaded_mainloop_unlock(hardware.mainLoop());
    }

    void moveSinkInputs(const std::set<pid_t>& pids, const QString& fromSink, const QString& toSink);
    bool removeTapSink(const QString& sinkName, uint32_t module, const QString& returnSink);
    std::optional<SinkDetails> sinkDetails(const QString& name);
    void startCapture(AudioObjectID aggregate);
};

void PulseAudioHardware::initTaps()
{
    m_taps = new TapState(*this);
}

// The engine stops its taps before the program ends; this is the safety net
// for any left running: no stream outlives the loop, no application stays
// silent.
void PulseAudioHardware::shutdownTaps()
{
    std::vector<AudioObjectID> aggregates;
    std::vector<AudioObjectID> taps;
    {
        std::lock_guard lock(m_taps->mutex);
        for (const auto& [id, aggregate] : m_taps->aggregates)
            aggregates.push_back(id);
        for (const auto& [id, tap] : m_taps->taps)
            taps.push_back(id);
    }
    for (AudioObjectID id : aggregates)
        destroyAggregateDevice(id);
    for (AudioObjectID id : taps)
        destroyProcessTap(id);
    // The loop thread reads m_taps in its event handlers until the loop stops.
    TapState* state = m_taps;
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
    m_taps = nullptr;
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
    delete state;
}

// A new stream of a tapped process goes into its tap as well. A stream of
// any other process found in a tap sink leaves it for the tap's output, or
// it would be heard at the tapped application's gain: the server's
// stream-restore sends new streams there whose restore key (media role,
// application name) a tapped stream shares, since moving that stream in
// saved the tap sink for the key. Sends the move and waits for nothing.
void PulseAudioHardware::sinkInputPlaced(const PulseSinkInput& input, pid_t owner, bool isNew)
{
    if (!m_taps || !context() || input.client == m_taps->ownClient)
        return; // shutting down, disconnected, or one of our own streams
    QString currentSink;
    readMirror([&](const PulseMirror& mirror) {
        if (const auto found = mirror.sinks().find(input.sink); found != mirror.sinks().end())
            currentSink = found->second.name;
    });
    QString ownTapSink;
    std::optional<QString> foreignTapOutput; // the return sink of the tap it landed in, not its own
    {
        std::lock_guard lock(m_taps->mutex);
        for (const auto& [id, tap] : m_taps->taps) {
            if (tap.capturing && tap.module != PA_INVALID_INDEX && tap.pids.count(owner))
                ownTapSink = tap.sinkName;
            if (tap.sinkName == currentSink && !tap.pids.count(owner))
                foreignTapOutput = tap.returnSink;
        }
    }
    QString target;
    if (foreignTapOutput && !ownTapSink.isEmpty())
        target = ownTapSink;
    else if (foreignTapOutput)
        readMirror([&](const PulseMirror& mirror) { target = outputSink(mirror, *foreignTapOutput); });
    else if (isNew && ownTapSink != currentSink)
        target = ownTapSink;
    if (target.isEmpty())
        return;
    if (pa_operation* operation
        = pa_context_move_sink_input_by_name(context(), input.index, target.toUtf8().constData(), nullptr, nullptr))
        pa_operation_unref(operation);
}

// Modules of a server that went away are gone with it; their indexes must not
// be unloaded on the next server.
void PulseAudioHardware::connectionChanged(bool connected)
{
    if (!m_taps)
        return; // shutting down
    m_taps->ownClient = connected ? pa_context_get_index(m_context) : PA_INVALID_INDEX;
    if (connected)
        return;
    std::lock_guard lock(m_taps->mutex);
    for (auto& [id, tap] : m_taps->taps)
        tap.module = PA_INVALID_INDEX;
}

std::optional<PulsePropertyValue> PulseAudioHardware::readTapProperty(AudioObjectID object,
                                                                      const AudioPropertyAddress& address)
{
    std::lock_guard lock(m_taps->mutex);
    if (const auto tap = m_taps->taps.find(object); tap != m_taps->taps.end()) {
        if (address.selector == tapUID && address.scope == scopeGlobal && address.element == 0)
            return PulsePropertyValue(tap->second.sinkName);
        return std::nullopt;
    }
    const auto aggregate = m_taps->aggregates.find(object);
    if (aggregate == m_taps->aggregates.end() || address.element != 0)
        return std::nullopt;
    if (address.selector == streamFormat && address.scope == scopeOutput)
        return PulsePropertyValue(aggregate->second.streams->playbackFormat());
    if (address.selector == deviceIsAlive && address.scope == scopeGlobal) {
        // A tap sink lives as long as the server connection that loaded it.
        const auto tap = m_taps->taps.find(aggregate->second.tap);
        const bool alive = tap != m_taps->taps.end() && tap->second.module != PA_INVALID_INDEX;
        return PulsePropertyValue(uint32_t(alive ? 1 : 0));
    }
    return std::nullopt;
}

// --- process taps ---

OSStatus PulseAudioHardware::createProcessTap(const TapDescription& description, AudioObjectID& tap)
{
    if (!isConnected())
        return statusServerUnavailable;
    std::set<pid_t> pids;
    QString defaultSink;
    readMirror([&](const PulseMirror& mirror) {
        for (AudioObjectID process : description.processes) {
            const auto pid = mirror.read(process, {processPID});
            if (pid && std::holds_alternative<int32_t>(*pid))
                pids.insert(std::get<int32_t>(*pid));
        }
        defaultSink = mirror.outputSinkName();
    });
    if (pids.empty())
        return statusBadObject;

    const auto output = m_taps->sinkDetails(defaultSink);
    // The sink name goes into the module arguments, so only a canonical UUID is taken.
    const QString uuid = Uuid::isCanonical(description.uuid) ? description.uuid : Uuid::create();
    TapState::Tap record{tapSinkPrefix + uuid, PA_INVALID_INDEX, pids, defaultSink};
    const QByteArray arguments
        = nullSinkArguments(record.sinkName, description.name, output ? output->sampleSpec.rate : 48000);
    ModuleLoad load;
    const OSStatus status = perform("load a tap sink", [&](pa_context* context, PulseRequest* request) {
        load.request = request;
        return pa_context_load_module(context, "module-null-sink", arguments.constData(), &ModuleLoad::reply, &load);
    });
    if (status != 0)
        return status;
    record.module = load.index;

    const AudioObjectID id = allocateObjectID();
    std::lock_guard lock(m_taps->mutex);
    m_taps->taps[id] = record;
    tap = id;
    return 0;
}

OSStatus PulseAudioHardware::destroyProcessTap(AudioObjectID id)
{
    std::optional<TapState::Tap> tap;
    {
        std::lock_guard lock(m_taps->mutex);
        const auto found = m_taps->taps.find(id);
        if (found == m_taps->taps.end())
            return statusBadObject;
        tap = found->second;
        m_taps->taps.erase(found);
    }
    if (tap->module == PA_INVALID_INDEX)
        return 0;
    m_taps->removeTapSink(tap->sinkName, tap->module, tap->returnSink);
    return 0;
}

// Moves the sink inputs of `pids` (or, with no pids, those on `fromSink`) to `toSink`.
void PulseAudioHardware::TapState::moveSinkInputs(const std::set<pid_t>& pids, const QString& fromSink,
                                                  const QString& toSink)
{
    std::vector<uint32_t> inputs;
    hardware.readMirror([&](const PulseMirror& mirror) {
        const PulseSink* source = fromSink.isEmpty() ? nullptr : mirror.sinkNamed(fromSink);
        for (const auto& [index, input] : mirror.sinkInputs()) {
            const bool chosen = source ? input.sink == source->index : pids.count(mirror.ownerPid(input)) > 0;
            if (input.client == ownClient && !source)
                continue;
            if (chosen)
                inputs.push_back(index);
        }
    });
    const QByteArray target = toSink.toUtf8();
    for (uint32_t index : inputs) {
        hardware.perform("move a stream", [&](pa_context* context, PulseRequest* request) {
            return pa_context_move_sink_input_by_name(context, index, target.constData(), &PulseRequest::successReply,
                                                      request);
        });
    }
}

// Sends the streams in a tap sink back to `returnSink` (or the default output
// when that is gone), then unloads the sink's module.
bool PulseAudioHardware::TapState::removeTapSink(const QString& sinkName, uint32_t module, const QString& returnSink)
{
    QString target;
    hardware.readMirror([&](const PulseMirror& mirror) { target = outputSink(mirror, returnSink); });
    if (!target.isEmpty())
        moveSinkInputs({}, sinkName, target);
    // Unloading also sends any stream still inside to the default output.
    return hardware.perform("unload a tap sink", [&](pa_context* context, PulseRequest* request) {
        return pa_context_unload_module(context, module, &PulseRequest::successReply, request);
    }) == 0;
}

std::optional<SinkDetails> PulseAudioHardware::TapState::sinkDetails(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray sinkName = name.toUtf8();
    SinkQuery query;
    const OSStatus status = hardware.perform("read a sink", [&](pa_context* context, PulseRequest* request) {
        query.request = request;
        return pa_context_get_sink_info_by_name(context, sinkName.constData(), &SinkQuery::reply, &query);
    });
    return status == 0 ? query.details : std::nullopt;
}

// Restarts the tap sink's clock, then moves the tapped processes' streams in.
void PulseAudioHardware::TapState::startCapture(AudioObjectID aggregate)
{
    std::optional<Tap> tap;
    {
        std::lock_guard lock(mutex);
        const auto found = aggregates.find(aggregate);
        if (found == aggregates.end() || !taps.count(found->second.tap))
            return;
        Tap& record = taps[found->second.tap];
        record.capturing = true; // streams that appear from now on are moved by sinkInputPlaced
        tap = record;
    }
    const QByteArray sinkName = tap->sinkName.toUtf8();
    for (const int suspend : {1, 0}) {
        hardware.perform("restart a tap sink", [&](pa_context* context, PulseRequest* request) {
            return pa_context_suspend_sink_by_name(context, sinkName.constData(), suspend, &PulseRequest::successReply,
                                                   request);
        });
    }
    moveSinkInputs(tap->pids, {}, tap->sinkName);
}

int PulseAudioHardware::removeStaleTaps()
{
    return removeTapSinks([](const PulseSink&) { return true; });
}

int PulseAudioHardware::removeRunTaps(const QString& run)
{
    if (run.isEmpty())
        return 0;
    return removeTapSinks([&run](const PulseSink& sink) { return sink.run == run; });
}

int PulseAudioHardware::removeTapSinks(const std::function<bool(const PulseSink& sink)>& chosen)
{
    std::set<QString> live;
    {
        std::lock_guard lock(m_taps->mutex);
        for (const auto& [id, tap] : m_taps->taps)
            live.insert(tap.sinkName);
    }
    std::vector<QString> stale;
    readMirror([&](const PulseMirror& mirror) {
        for (const auto& [index, sink] : mirror.sinks()) {
            if (isTapSink(sink.name) && !live.count(sink.name) && chosen(sink))
                stale.push_back(sink.name);
        }
    });
    int removed = 0;
    for (const QString& name : stale) {
        const auto details = m_taps->sinkDetails(name);
        if (!details || details->ownerModule == PA_INVALID_INDEX)
            continue;
        if (m_taps->removeTapSink(name, details->ownerModule, {}))
            ++removed;
    }
    return removed;
}

// --- aggregate devices and IO procedures ---

OSStatus PulseAudioHardware::createAggregateDevice(const QVariantMap& description, AudioObjectID& device)
{
    if (!isConnected())
        return statusServerUnavailable;
    const QString master = description.value(QStringLiteral("master")).toString();
    const QVariantList taps = description.value(QStringLiteral("taps")).toList();
    const QString tapSink = taps.isEmpty() ? QString() : taps.first().toMap().value(QStringLiteral("uid")).toString();
    if (!isTapSink(tapSink))
        return statusBadObject;
    const auto output = m_taps->sinkDetails(master);
    if (!output)
        return statusBadObject;
    auto streams = std::make_shared<PulseTapStreams>(description.value(QStringLiteral("name")).toString().toUtf8(),
                                                     (tapSink + QStringLiteral(".monitor")).toUtf8(), master.toUtf8(),
                                                     output->sampleSpec, output->map);
    const AudioObjectID id = allocateObjectID();
    std::lock_guard lock(m_taps->mutex);
    for (auto& [tapID, tap] : m_taps->taps) {
        if (tap.sinkName == tapSink) {
            tap.returnSink = master;
            m_taps->aggregates[id] = TapState::Aggregate{tapID, std::move(streams), 0};
            device = id;
            return 0;
        }
    }
    return statusBadObject;
}

OSStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID device)
{
    std::shared_ptr<PulseTapStreams> streams;
    {
        std::lock_guard lock(m_taps->mutex);
        const auto found = m_taps->aggregates.find(device);
        if (found == m_taps->aggregates.end())
            return statusBadObject;
        streams = found->second.streams;
        m_taps->aggregates.erase(found);
    }
    m_taps->withLoop([&] { streams->close(); });
    return 0;
}

OSStatus PulseAudioHardware::createIOProc(AudioObjectID device, AudioDeviceIOBlock block, AudioDeviceIOProcID& proc)
{
    std::shared_ptr<PulseTapStreams> streams;
    AudioDeviceIOProcID id = 0;
    {
        std::lock_guard lock(m_taps->mutex);
        const auto found = m_taps->aggregates.find(device);
        if (found == m_taps->aggregates.end())
            return statusBadObject;
        if (found->second.proc != 0)
            return statusUnsupported; // one IO procedure per aggregate device
        id = found->second.proc = m_taps->nextProc++;
        streams = found->second.streams;
    }
    m_taps->withLoop([&] { streams->setBlock(std::move(block)); });
    proc = id;
    return 0;
}

OSStatus PulseAudioHardware::destroyIOProc(AudioObjectID device, AudioDeviceIOProcID proc)
{
    const auto streams = m_taps->streams(device, proc);
    if (!streams)
        return statusBadObject;
    m_taps->withLoop([&] { streams->setBlock({}); });
    std::lock_guard lock(m_taps->mutex);
    if (const auto found = m_taps->aggregates.find(device); found != m_taps->aggregates.end())
        found->second.proc = 0;
    return 0;
}

// Connects the aggregate's streams and waits until both run.
OSStatus PulseAudioHardware::startDevice(AudioObjectID device, AudioDeviceIOProcID proc)
{
    const auto streams = m_taps->streams(device, proc);
    if (!streams)
        return statusBadObject;
    bool opened = false;
    m_taps->withLoop([&] { opened = streams->open(context()); });
    if (!opened) {
        const OSStatus status = isConnected() ? statusUnsupported : statusServerUnavailable;
        report("start a tap's streams", status);
        return status;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(streamReadyTimeoutMs);
    auto state = PulseTapStreams::State::Connecting;
    while (state == PulseTapStreams::State::Connecting && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_taps->withLoop([&] { state = streams->state(); });
    }
    if (state == PulseTapStreams::State::Ready) {
        report("start a tap's streams", 0);
        m_taps->startCapture(device);
        return 0;
    }
    m_taps->withLoop([&] { streams->close(); });
    const OSStatus status = state == PulseTapStreams::State::Connecting ? statusTimedOut : statusUnsupported;
    report("start a tap's streams", status);
    return status;
}

OSStatus PulseAudioHardware::stopDevice(AudioObjectID device, AudioDeviceIOProcID proc)
{
    const auto streams = m_taps->streams(device, proc);
    if (!streams)
        return statusBadObject;
    m_taps->withLoop([&] { streams->close(); });
    return 0;
}
