/*
 * Holds a local copy of the server's sinks, sink inputs and clients, and answers questions about
 * outputs and streams from it without a round trip. The update and remove methods store what the
 * server reported and return AudioChange bits for what a listener would see differently. The
 * queries join the maps by index: a stream takes its output name from its sink and missing
 * identity from its client. Tap sinks are stored like others but kept out of the outputs. Nothing
 * here locks, so callers must serialise access.
 */
#include "platform/linux/PulseMirror.h"

#include "platform/ChannelBalance.h"

#include <algorithm>
#include <cmath>

// PA_VOLUME_NORM is 1.0, so half of it reads 0.5, and a volume amplified to 150% reads 1.0.
float pulseVolumeToScalar(pa_volume_t volume)
{
    return std::clamp(float(double(volume) / PA_VOLUME_NORM), 0.0f, 1.0f);
}

pa_volume_t scalarToPulseVolume(float scalar)
{
    if (!(scalar > 0)) // NaN included: clamping would pass it through
        return PA_VOLUME_MUTED;
    return pa_volume_t(std::lround(double(std::min(scalar, 1.0f)) * PA_VOLUME_NORM));
}

// Rescales the channels in place towards the given average through balancedChannelVolumes(), whose
// result is read by channel index and so must hold a value for each channel. Writing back caps
// every channel at PA_VOLUME_NORM.
void scaleSinkVolume(pa_cvolume& volume, float average)
{
    // Unclamped, so channels the server amplifies scale from their real level.
    std::vector<float> channels;
    for (uint8_t channel = 0; channel < volume.channels; ++channel)
        channels.push_back(float(double(volume.values[channel]) / PA_VOLUME_NORM));
    channels = balancedChannelVolumes(std::move(channels), average);
    for (uint8_t channel = 0; channel < volume.channels; ++channel)
        volume.values[channel] = scalarToPulseVolume(channels[channel]);
}

namespace {

bool sameVolume(const pa_cvolume& a, const pa_cvolume& b)
{
    return a.channels == b.channels && pa_cvolume_equal(&a, &b);
}

} // namespace

bool PulseMirror::isTapSink(const QString& name)
{
    // Must match the prefix createProcessTap() gives its sinks, or taps would show up as outputs
    // and could be picked as the place to return streams to.
    return name.startsWith(QLatin1String("tessermoor_tap_"));
}

// The default sink counts only if it is known and not a tap; otherwise the first other non-tap
// sink in the map stands in. Empty when there is none.
QString PulseMirror::outputSinkName() const
{
    if (!isTapSink(m_defaultSink) && sinkNamed(m_defaultSink))
        return m_defaultSink;
    for (const auto& [index, sink] : m_sinks) {
        if (!isTapSink(sink.name))
            return sink.name;
    }
    return {};
}

// The pointer refers into m_sinks and is valid only until that sink is removed or the mirror
// cleared.
const PulseSink* PulseMirror::sinkNamed(const QString& name) const
{
    for (const auto& [index, sink] : m_sinks)
        if (sink.name == name)
            return &sink;
    return nullptr;
}

const PulseSinkInput* PulseMirror::sinkInput(uint32_t index) const
{
    const auto found = m_inputs.find(index);
    return found == m_inputs.end() ? nullptr : &found->second;
}

// The input's own pid wins over its client's; 0 means neither is known.
pid_t PulseMirror::ownerPid(const PulseSinkInput& input) const
{
    if (input.pid > 0)
        return input.pid;
    const auto client = m_clients.find(input.client);
    return client == m_clients.end() ? 0 : client->second.pid;
}

std::vector<AudioOutput> PulseMirror::outputs() const
{
    std::vector<AudioOutput> result;
    for (const auto& [index, sink] : m_sinks) {
        if (isTapSink(sink.name))
            continue;
        result.push_back({sink.name, sink.description.isEmpty() ? sink.name : sink.description,
                          pulseVolumeToScalar(pa_cvolume_avg(&sink.volume)), sink.muted});
    }
    return result;
}

std::optional<AudioOutput> PulseMirror::defaultOutput() const
{
    // Looked up among outputs() so that the name, volume and mute state are derived in one place.
    // That list is a temporary, so its element can be moved out.
    const QString name = outputSinkName();
    for (AudioOutput& output : outputs())
        if (output.name == name)
            return std::move(output);
    return std::nullopt;
}

AudioStream PulseMirror::stream(const PulseSinkInput& input) const
{
    AudioStream stream;
    stream.index = input.index;
    stream.pid = ownerPid(input);
    stream.applicationID = input.applicationID;
    if (stream.applicationID.isEmpty()) {
        if (const auto client = m_clients.find(input.client); client != m_clients.end())
            stream.applicationID = client->second.applicationID;
    }
    // The output name stays unset while the sink is not in the mirror.
    if (const auto sink = m_sinks.find(input.sink); sink != m_sinks.end())
        stream.output = sink->second.name;
    stream.playing = !input.corked;
    // Streams report their loudest channel, sinks their average: channels at 0.5 and 1.0 read 1.0
    // here but 0.75 in outputs(). Without channels the volume counts as full.
    stream.volume = input.volume.channels ? pulseVolumeToScalar(pa_cvolume_max(&input.volume)) : 1.0f;
    stream.muted = input.muted;
    return stream;
}

std::vector<AudioStream> PulseMirror::streams() const
{
    std::vector<AudioStream> result;
    result.reserve(m_inputs.size());
    for (const auto& [index, input] : m_inputs)
        result.push_back(stream(input));
    return result;
}

unsigned PulseMirror::setDefaultSinkName(const QString& name)
{
    if (name == m_defaultSink)
        return 0;
    m_defaultSink = name;
    return AudioChange::DefaultOutput;
}

// Only fields that outputs() shows are compared; the new record is stored even when no change is
// reported.
unsigned PulseMirror::updateSink(const PulseSink& sink)
{
    const auto old = m_sinks.find(sink.index);
    unsigned changes = 0;
    if (old == m_sinks.end() || old->second.name != sink.name || old->second.description != sink.description
        || !sameVolume(old->second.volume, sink.volume) || old->second.muted != sink.muted)
        changes |= AudioChange::Outputs;
    // A sink whose name is the default one can make the default output appear.
    if (old == m_sinks.end() && sink.name == m_defaultSink)
        changes |= AudioChange::DefaultOutput;
    m_sinks[sink.index] = sink;
    return changes;
}

unsigned PulseMirror::removeSink(uint32_t index)
{
    const auto old = m_sinks.find(index);
    if (old == m_sinks.end())
        return 0;
    // Asked before erasing, because outputSinkName() searches m_sinks. It also catches the loss of
    // a sink that merely stood in for the default.
    const bool wasDefault = old->second.name == outputSinkName();
    m_sinks.erase(old);
    return AudioChange::Outputs | (wasDefault ? AudioChange::DefaultOutput : 0u);
}

unsigned PulseMirror::updateSinkInput(const PulseSinkInput& input)
{
    const auto old = m_inputs.find(input.index);
    // Compares the fields stream() derives its result from, so a repeated server event with the
    // same values reports no change.
    const bool same = old != m_inputs.end() && old->second.sink == input.sink && old->second.client == input.client
        && old->second.pid == input.pid && old->second.applicationID == input.applicationID
        && old->second.corked == input.corked && sameVolume(old->second.volume, input.volume)
        && old->second.muted == input.muted;
    m_inputs[input.index] = input;
    return same ? 0 : AudioChange::Streams;
}

unsigned PulseMirror::removeSinkInput(uint32_t index)
{
    return m_inputs.erase(index) ? AudioChange::Streams : 0;
}

// Reports a stream change whenever an input belongs to this client, without checking whether the
// client's details differ.
unsigned PulseMirror::updateClient(const PulseClient& client)
{
    m_clients[client.index] = client;
    // A stream without a pid of its own takes its client's.
    for (const auto& [index, input] : m_inputs)
        if (input.client == client.index)
            return AudioChange::Streams;
    return 0;
}

unsigned PulseMirror::removeClient(uint32_t index)
{
    m_clients.erase(index);
    return 0;
}

unsigned PulseMirror::clear()
{
    // Worked out before the maps are emptied. Clients alone report nothing, as they are visible
    // only through their streams.
    const unsigned changes = (m_sinks.empty() ? 0 : AudioChange::Outputs | AudioChange::DefaultOutput)
        | (m_inputs.empty() ? 0 : AudioChange::Streams);
    m_sinks.clear();
    m_inputs.clear();
    m_clients.clear();
    // Forgotten too, so the next server's default name registers as a change even if it is the
    // same.
    m_defaultSink.clear();
    return changes;
}
