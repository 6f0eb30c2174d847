#include "Audio/AppTap.h"

#include "Audio/AudioObjects.h"
#include "Foundation/Uuid.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr float maxGainStepPerBlock = 0.08f;

int framesIn(const AudioBuffer& buffer)
{
    return int(buffer.dataByteSize / (buffer.numberChannels * sizeof(float)));
}

// Zeroes a buffer's bytes from `fromByte` on; every byte the block does not
// write must be silent.
void silence(AudioBuffer& buffer, uint32_t fromByte = 0)
{
    if (buffer.data && fromByte < buffer.dataByteSize)
        std::memset(static_cast<char*>(buffer.data) + fromByte, 0, buffer.dataByteSize - fromByte);
}

// Collects views of the tap's channels into the state's preallocated slots.
int gatherTapChannels(const AudioBufferList& input, RenderState& state)
{
    int count = 0;
    for (uint32_t b = uint32_t(std::max(state.tapBufferOffset, 0)); b < input.numberBuffers; ++b) {
        const AudioBuffer& buffer = input.buffers[b];
        if (buffer.numberChannels == 0 || !buffer.data)
            continue;
        const auto* samples = static_cast<const float*>(buffer.data);
        for (uint32_t c = 0; c < buffer.numberChannels && count < RenderState::capacity; ++c)
            state.channels[count++] = ChannelRef{samples + c, int(buffer.numberChannels), framesIn(buffer)};
    }
    return count;
}

// The smallest frame count of the output buffers that have channels, or 0.
int blockLength(const AudioBufferList& output)
{
    int length = -1;
    for (uint32_t b = 0; b < output.numberBuffers; ++b) {
        if (output.buffers[b].numberChannels > 0)
            length = length < 0 ? framesIn(output.buffers[b]) : std::min(length, framesIn(output.buffers[b]));
    }
    return std::max(length, 0);
}

constexpr float largestFinite = std::numeric_limits<float>::max();

// The gained, finite, clipped value of one tap sample.
inline float gained(float sample, float gain)
{
    const float y = gain * sample;
    const bool finite = (std::fabs(sample) <= largestFinite) & (std::fabs(y) <= largestFinite);
    return std::min(std::max(finite ? y : 0.0f, -1.0f), 1.0f);
}

// Eight-float vectors never cross a call that is not inlined, so the calling
// convention for them without AVX does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));

template<typename Vector> constexpr int lanesOf = int(sizeof(Vector) / sizeof(float));

template<typename Vector> [[gnu::always_inline]] inline Vector absolute(Vector value)
{
    return Vector((decltype(value < value))(value)&0x7fffffff);
}

// One vector of `playSamples`: the same arithmetic as `gained`. A sample
// whose gained value is not finite (a NaN or infinite tap sample gives one)
// becomes 0. `peaks` collects the unclipped levels.
template<typename Vector>
[[gnu::always_inline]] inline void playVector(const float* in, float* out, Vector gain, Vector one, Vector& peaks)
{
    using Mask = decltype(gain < gain);
    Vector x;
    std::memcpy(&x, in, sizeof x);
    const Vector y = gain * x;
    const Vector clean = Vector(Mask(y) & (absolute(y) <= largestFinite));
    const Vector low = clean > -one ? clean : -one;
    const Vector clipped = low < one ? low : one;
    std::memcpy(out, &clipped, sizeof clipped);
    const Vector level = absolute(clean);
    peaks = level > peaks ? level : peaks;
}

// Plays `samples` contiguous interleaved samples whose frame is the sample
// index shifted right by `frameShift` (the log2 of the channel count). Each
// sample's gain is computed as `gained` computes it, so the results match the
// per-channel path bit for bit; a block without a ramp (the usual case) skips
// the per-frame gain.
template<typename Vector, bool Ramp>
[[gnu::always_inline]] inline void playSamplesWith(const float* in, float* out, int samples, int frameShift,
                                                   float start, float step, float& peak)
{
    constexpr int lanes = lanesOf<Vector>;
    // A clipping level GCC cannot see as a constant: against a constant it
    // compares and blends, against a register it emits vector min and max.
    float limit = 1.0f;
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+x"(limit));
#endif
    const Vector one = Vector{} + limit;
    const Vector advance = Vector{} + float(lanes >> frameShift);
    Vector frame;
    for (int lane = 0; lane < lanes; ++lane)
        frame[lane] = float((lane >> frameShift) + 1);
    const auto gainAt = [&](Vector at) { return Ramp ? start + step * at : Vector{} + start; };
    // Two vectors per step keep two independent peak chains in flight.
    Vector peaks[2] = {};
    int i = 0;
    for (; i + 2 * lanes <= samples; i += 2 * lanes, frame += advance + advance) {
        playVector(in + i, out + i, gainAt(frame), one, peaks[0]);
        playVector(in + i + lanes, out + i + lanes, gainAt(frame + advance), one, peaks[1]);
    }
    if (i + lanes <= samples) {
        playVector(in + i, out + i, gainAt(frame), one, peaks[0]);
        i += lanes;
    }
    for (int lane = 0; lane < lanes; ++lane)
        peak = std::max(peak, std::min(std::max(peaks[0][lane], peaks[1][lane]), 1.0f));
    for (; i < samples; ++i) {
        const float y = gained(in[i], start + step * float((i >> frameShift) + 1));
        out[i] = y;
        peak = std::max(peak, std::fabs(y));
    }
}

template<typename Vector>
[[gnu::always_inline]] inline void playSamplesIn(const float* in, float* out, int samples, int frameShift, float start,
                                                 float step, float& peak)
{
    if (step == 0.0f)
        playSamplesWith<Vector, false>(in, out, samples, frameShift, start, step, peak);
    else
        playSamplesWith<Vector, true>(in, out, samples, frameShift, start, step, peak);
}

void playSamplesFour(const float* in, float* out, int samples, int frameShift, float start, float step, float& peak)
{
    playSamplesIn<Float4>(in, out, samples, frameShift, start, step, peak);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void playSamplesAvx2(const float* in, float* out, int samples, int frameShift,
                                                     float start, float step, float& peak)
{
    playSamplesIn<Float8>(in, out, samples, frameShift, start, step, peak);
}

// The loop that carries nearly all of the work. Eight samples per AVX2 step
// keep it close to a plain copy of the block; the choice is made when the
// program loads, so the block never asks.
const auto playSamples = __builtin_cpu_supports("avx2") ? playSamplesAvx2 : playSamplesFour;
#else
const auto playSamples = playSamplesFour;
#endif

// Plays one tap channel into one output channel.
void playChannel(const ChannelRef& channel, float* out, int outStride, int frames, float start, float step, float& peak)
{
    if (!channel.data)
        return;
    frames = std::min(frames, channel.frames); // missing tap frames stay silent
    for (int m = 0; m < frames; ++m) {
        const float y = gained(channel.data[m * channel.stride], start + step * float(m + 1));
        out[m * outStride] = y;
        peak = std::max(peak, std::fabs(y));
    }
}

// True when output channels k… of a buffer with `channels` (1 or 2) channels
// come from tap channels k… laid out exactly like the output buffer, so the
// whole buffer can be played as one run of samples.
bool sameLayout(const RenderState& state, int count, int k, int channels)
{
    if ((channels != 1 && channels != 2) || k + channels > count)
        return false;
    const ChannelRef& first = state.channels[k];
    for (int l = 0; l < channels; ++l) {
        const ChannelRef& channel = state.channels[k + l];
        if (channel.data != first.data + l || channel.stride != channels || channel.frames != first.frames)
            return false;
    }
    return true;
}

float tapSample(const ChannelRef& channel, int frame)
{
    if (!channel.data || frame >= channel.frames)
        return 0.0f;
    const float value = channel.data[frame * channel.stride];
    return std::isfinite(value) ? value : 0.0f;
}

// A mono output plays the average of all tap channels.
void playAverage(const RenderState& state, int count, float* out, int outStride, int frames, float start, float step,
                 float& peak)
{
    for (int m = 0; m < frames; ++m) {
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += tapSample(state.channels[i], m);
        const float y = gained(sum / float(count), start + step * float(m + 1));
        out[m * outStride] = y;
        peak = std::max(peak, std::fabs(y));
    }
}

QString tapName(const QString& name)
{
    return QStringLiteral("Tessermoor ") + name;
}

} // namespace

void render(const AudioBufferList& input, AudioBufferList& output, RenderState& state)
{
    const int count = gatherTapChannels(input, state);
    const int length = count > 0 ? blockLength(output) : 0;
    if (length < 1) {
        for (uint32_t b = 0; b < output.numberBuffers; ++b)
            silence(output.buffers[b]);
        state.blockPeak.store(0.0f, std::memory_order_relaxed);
        return;
    }

    const float start = state.appliedGain.load(std::memory_order_relaxed);
    const float target = state.targetGain.load(std::memory_order_relaxed);
    const float end = std::clamp(target, start - maxGainStepPerBlock, start + maxGainStepPerBlock);
    state.appliedGain.store(end, std::memory_order_relaxed);
    const float step = (end - start) / float(length);

    int outputChannels = 0;
    for (uint32_t b = 0; b < output.numberBuffers; ++b)
        outputChannels += int(output.buffers[b].numberChannels);

    const bool averages = outputChannels == 1 && count > 1; // a mono output plays the tap's average
    float peak = 0.0f;
    int k = 0;
    for (uint32_t b = 0; b < output.numberBuffers; ++b) {
        AudioBuffer& buffer = output.buffers[b];
        if (!buffer.data)
            continue;
        if (buffer.numberChannels == 0) {
            silence(buffer);
            continue;
        }
        const int channelsInBuffer = int(buffer.numberChannels);
        const int frames = std::min(framesIn(buffer), length);
        if (!averages && sameLayout(state, count, k, channelsInBuffer)) {
            const int samples = std::min(frames, state.channels[k].frames) * channelsInBuffer;
            playSamples(state.channels[k].data, static_cast<float*>(buffer.data), samples, channelsInBuffer - 1, start,
                        step, peak);
            silence(buffer, uint32_t(samples) * sizeof(float));
            k += channelsInBuffer;
            continue;
        }
        silence(buffer);
        for (int l = 0; l < channelsInBuffer; ++l, ++k) {
            float* out = static_cast<float*>(buffer.data) + l;
            if (averages)
                playAverage(state, count, out, channelsInBuffer, frames, start, step, peak);
            else if (k < count || count == 1)
                playChannel(state.channels[k < count ? k : 0], out, channelsInBuffer, frames, start, step, peak);
            // Output channels beyond the tap's stay silent.
        }
    }
    state.blockPeak.store(peak, std::memory_order_relaxed);
}

AudioTapError AudioTapError::message(QString text)
{
    AudioTapError error;
    error.m_text = std::move(text);
    return error;
}

AudioTapError AudioTapError::status(QString step, OSStatus status)
{
    AudioTapError error;
    error.m_isStatus = true;
    error.m_text = std::move(step);
    error.m_status = status;
    return error;
}

QString AudioTapError::description() const
{
    if (!m_isStatus)
        return m_text;
    return m_text + QStringLiteral(" failed (") + AudioObjects::describe(m_status) + QLatin1Char(')');
}

AppTap::AppTap(AudioHardware& hardware, std::vector<AudioObjectID> processIDs, const OutputDevice& device, float gain,
               const QString& name)
    : m_hardware(hardware)
    , m_processIDs(std::move(processIDs))
{
    std::erase(m_processIDs, AudioObjectID(0));
    if (m_processIDs.empty())
        throw AudioTapError::message(QStringLiteral("No audio process for ") + name);
    m_deviceUID = device.uid;
    const auto inputStreams = AudioObjects::objectIDs(hardware, device.id, AudioCodes::streams, AudioCodes::scopeInput);
    m_state = std::make_shared<RenderState>(gain, int(inputStreams.size()));
    try {
        start(name);
    } catch (...) {
        stop();
        throw;
    }
}

AppTap::~AppTap()
{
    stop();
}

void AppTap::start(const QString& name)
{
    TapDescription description;
    description.processes = m_processIDs;
    description.name = tapName(name);
    description.isPrivate = true;
    description.muteBehavior = 2;
    description.uuid = Uuid::create();

    AudioObjectID tap = 0;
    OSStatus status = m_hardware.createProcessTap(description, tap);
    if (status != 0 || tap == 0)
        throw AudioTapError::status(QStringLiteral("Create process tap"), status);
    m_tapID = tap;

    m_tapUID = AudioObjects::copyString(m_hardware, tap, AudioCodes::tapUID, AudioCodes::scopeGlobal)
                   .value_or(description.uuid);
    const QVariantMap aggregate{
        {QStringLiteral("name"), tapName(name)},
        {QStringLiteral("uid"), QStringLiteral("app.tessermoor.aggregate.") + Uuid::create()},
        {QStringLiteral("master"), m_deviceUID},
        {QStringLiteral("private"), true},
        {QStringLiteral("stacked"), false},
        {QStringLiteral("tapautostart"), false},
        {QStringLiteral("subdevices"), QVariantList{QVariantMap{{QStringLiteral("uid"), m_deviceUID}}}},
        {QStringLiteral("taps"),
         QVariantList{QVariantMap{{QStringLiteral("uid"), m_tapUID}, {QStringLiteral("drift"), true}}}},
    };
    AudioObjectID device = 0;
    status = m_hardware.createAggregateDevice(aggregate, device);
    if (status != 0 || device == 0)
        throw AudioTapError::status(QStringLiteral("Create aggregate device"), status);
    m_aggregateID = device;

    requireFloatFormat();

    AudioDeviceIOProcID proc = 0;
    // The callback holds the state alone, so it never reaches into a stopped tap.
    auto callback
        = [state = m_state](const AudioBufferList& input, AudioBufferList& output) { render(input, output, *state); };
    status = m_hardware.createIOProc(device, std::move(callback), proc);
    if (status != 0 || proc == 0)
        throw AudioTapError::status(QStringLiteral("Create audio callback"), status);
    m_ioProcID = proc;

    status = m_hardware.startDevice(device, proc);
    if (status != 0)
        throw AudioTapError::status(QStringLiteral("Start audio"), status);
}

bool AppTap::isAlive()
{
    AudioObjectID aggregate = 0;
    {
        std::lock_guard guard(m_lock);
        aggregate = m_aggregateID;
    }
    if (aggregate == 0)
        return false;
    uint32_t alive = 1;
    uint32_t size = sizeof alive;
    // A server without the property keeps its devices for good.
    if (m_hardware.getPropertyData(aggregate, {AudioCodes::deviceIsAlive, AudioCodes::scopeGlobal, 0}, size, &alive)
        != 0)
        return true;
    return alive != 0;
}

void AppTap::requireFloatFormat()
{
    AudioStreamBasicDescription format;
    uint32_t size = sizeof(format);
    const OSStatus status = m_hardware.getPropertyData(
        m_aggregateID, {AudioCodes::streamFormat, AudioCodes::scopeOutput, 0}, size, &format);
    if (status != 0)
        throw AudioTapError::status(QStringLiteral("Read stream format"), status);
    const bool isFloat32 = format.formatID == AudioCodes::formatLinearPCM
        && (format.formatFlags & AudioCodes::formatFlagIsFloat) != 0 && format.bitsPerChannel == 32;
    if (!isFloat32)
        throw AudioTapError::message(
            QStringLiteral("This output device is not 32-bit float, so Tessermoor cannot adjust it safely."));
}

void AppTap::stop()
{
    AudioDeviceIOProcID proc = 0;
    AudioObjectID tap = 0;
    AudioObjectID aggregate = 0;
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        std::swap(proc, m_ioProcID);
        std::swap(tap, m_tapID);
        std::swap(aggregate, m_aggregateID);
    }
    if (aggregate != 0) {
        if (proc != 0) {
            m_hardware.stopDevice(aggregate, proc);
            m_hardware.destroyIOProc(aggregate, proc);
        }
        m_hardware.destroyAggregateDevice(aggregate);
    }
    if (tap != 0)
        m_hardware.destroyProcessTap(tap);
}
