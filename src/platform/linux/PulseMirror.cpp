#include "platform/linux/PulseMirror.h"

#include "platform/ChannelBalance.h"

#include <algorithm>
#include <cmath>

using namespace AudioCodes;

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

bool PulseMirror::isTapSink(const QString& name)
{
    return name.startsWith(QLatin1String("tessermoor_tap_"));
}

QString PulseMirror::outputSinkName() const
{
    if (!isTapSink(m_defaultSink))
        return m_defaultSink;
    if (sinkNamed(m_lastOutputSink))
        return m_lastOutputSink;
    for (const auto& [index, sink] : m_sinks) {
        if (!isTapSink(sink.name))
            return sink.name;
    }
    return {};
}

std::optional<PulsePropertyValue> PulseMirror::read(AudioObjectID object, const AudioPropertyAddress& address) const
{
    if (object == systemObject)
        return readSystem(address);
    if (const PulseSink* found = sink(object))
        return readDevice(*found, address);
    if (const auto pid = m_pidsByID.find(object); pid != m_pidsByID.end())
        return readProcess(pid->second, address);
    return std::nullopt;
}

std::optional<PulsePropertyValue> PulseMirror::readSystem(const AudioPropertyAddress& address) const
{
    if (address.scope != scopeGlobal || address.element != 0)
        return std::nullopt;
    if (address.selector == defaultOutputDevice) {
        const QString output = outputSinkName();
        if (!sinkNamed(output))
            return std::nullopt;
        return PulsePropertyValue(m_deviceIDs.at(output));
    }
    if (address.selector == processObjectList) {
        std::vector<AudioObjectID> ids;
        for (const auto& [pid, process] : processes())
            ids.push_back(m_processIDs.at(pid));
        std::sort(ids.begin(), ids.end());
        return PulsePropertyValue(std::move(ids));
    }
    return std::nullopt;
}

std::optional<PulsePropertyValue> PulseMirror::readDevice(const PulseSink& sink,
                                                          const AudioPropertyAddress& address) const
{
    if (address.scope == scopeGlobal && address.element == 0) {
        if (address.selector == deviceUID)
            return PulsePropertyValue(sink.name);
        if (address.selector == objectName)
            return PulsePropertyValue(sink.description);
        return std::nullopt;
    }
    if (address.scope != scopeOutput)
        return std::nullopt;
    if (address.selector == mute && address.element == 0)
        return PulsePropertyValue(uint32_t(sink.muted ? 1 : 0));
    const bool average
        = address.element == 0 && (address.selector == virtualMainVolume || address.selector == volumeScalar);
    if (average)
        return PulsePropertyValue(pulseVolumeToScalar(pa_cvolume_avg(&sink.volume)));
    if (address.selector == volumeScalar && address.element <= sink.volume.channels)
        return PulsePropertyValue(pulseVolumeToScalar(sink.volume.values[address.element - 1]));
    return std::nullopt;
}

std::optional<PulsePropertyValue> PulseMirror::readProcess(pid_t pid, const AudioPropertyAddress& address) const
{
    const auto all = processes();
    const auto found = all.find(pid);
    if (found == all.end() || address.scope != scopeGlobal || address.element != 0)
        return std::nullopt;
    if (address.selector == processPID)
        return PulsePropertyValue(int32_t(pid));
    if (address.selector == processIsRunningOutput)
        return PulsePropertyValue(uint32_t(found->second.running ? 1 : 0));
    if (address.selector == processBundleID)
        return PulsePropertyValue(found->second.applicationID);
    return std::nullopt;
}

pid_t PulseMirror::ownerPid(const PulseSinkInput& input) const
{
    if (input.pid > 0)
        return input.pid;
    const auto client = m_clients.find(input.client);
    return client == m_clients.end() ? 0 : client->second.pid;
}

std::map<pid_t, PulseMirror::Process> PulseMirror::processes() const
{
    std::map<pid_t, Process> result;
    for (const auto& [index, input] : m_inputs) {
        const pid_t pid = ownerPid(input);
        if (pid <= 0)
            continue;
        Process& process = result[pid];
        process.pid = pid;
        if (process.applicationID.isEmpty()) {
            process.applicationID = input.applicationID;
            const auto client = m_clients.find(input.client);
            if (process.applicationID.isEmpty() && client != m_clients.end())
                process.applicationID = client->second.applicationID;
        }
        process.running = process.running || !input.corked;
    }
    return result;
}

AudioObjectID PulseMirror::processID(pid_t pid)
{
    const auto found = m_processIDs.find(pid);
    if (found != m_processIDs.end())
        return found->second;
    const AudioObjectID id = allocateID();
    m_processIDs[pid] = id;
    m_pidsByID[id] = pid;
    return id;
}

AudioObjectID PulseMirror::deviceID(const QString& sinkName)
{
    const auto found = m_deviceIDs.find(sinkName);
    if (found != m_deviceIDs.end())
        return found->second;
    return m_deviceIDs[sinkName] = allocateID();
}

const PulseSink* PulseMirror::sinkNamed(const QString& name) const
{
    for (const auto& [index, sink] : m_sinks)
        if (sink.name == name)
            return &sink;
    return nullptr;
}

const PulseSink* PulseMirror::sink(AudioObjectID device) const
{
    for (const auto& [index, sink] : m_sinks) {
        const auto id = m_deviceIDs.find(sink.name);
        if (id != m_deviceIDs.end() && id->second == device)
            return &sink;
    }
    return nullptr;
}

template<typename Change> void PulseMirror::trackProcesses(Change change, PulseChanges& changes)
{
    const auto before = processes();
    const auto defaultBefore = readSystem({defaultOutputDevice});
    change();
    const auto after = processes();
    for (const auto& [pid, process] : after) {
        const AudioObjectID id = processID(pid);
        const auto old = before.find(pid);
        if (old == before.end())
            continue;
        if (old->second.running != process.running)
            changes.insert({id, processIsRunningOutput});
        if (old->second.applicationID != process.applicationID)
            changes.insert({id, processBundleID});
    }
    const auto sameKeys = [](const auto& a, const auto& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const auto& x, const auto& y) { return x.first == y.first; });
    };
    if (!sameKeys(before, after))
        changes.insert({systemObject, processObjectList});
    if (defaultBefore != readSystem({defaultOutputDevice}))
        changes.insert({systemObject, defaultOutputDevice});
}

void PulseMirror::setDefaultSinkName(const QString& name, PulseChanges& changes)
{
    trackProcesses(
        [&] {
            m_defaultSink = name;
            if (!isTapSink(name) && !name.isEmpty())
                m_lastOutputSink = name;
        },
        changes);
}

void PulseMirror::updateSink(const PulseSink& sink, PulseChanges& changes)
{
    const AudioObjectID id = deviceID(sink.name);
    const auto old = m_sinks.find(sink.index);
    const bool isNew = old == m_sinks.end() || old->second.name != sink.name;
    if (isNew || !pa_cvolume_equal(&old->second.volume, &sink.volume)) {
        changes.insert({id, virtualMainVolume});
        changes.insert({id, volumeScalar});
    }
    if (isNew || old->second.muted != sink.muted)
        changes.insert({id, mute});
    if (isNew || old->second.description != sink.description)
        changes.insert({id, objectName});
    trackProcesses([&] { m_sinks[sink.index] = sink; }, changes);
}

void PulseMirror::removeSink(uint32_t index, PulseChanges& changes)
{
    trackProcesses([&] { m_sinks.erase(index); }, changes);
}

void PulseMirror::updateSinkInput(const PulseSinkInput& input, PulseChanges& changes)
{
    trackProcesses([&] { m_inputs[input.index] = input; }, changes);
}

void PulseMirror::removeSinkInput(uint32_t index, PulseChanges& changes)
{
    trackProcesses([&] { m_inputs.erase(index); }, changes);
}

void PulseMirror::updateClient(const PulseClient& client, PulseChanges& changes)
{
    trackProcesses([&] { m_clients[client.index] = client; }, changes);
}

void PulseMirror::removeClient(uint32_t index, PulseChanges& changes)
{
    trackProcesses([&] { m_clients.erase(index); }, changes);
}

void PulseMirror::clear(PulseChanges& changes)
{
    for (const auto& [index, sink] : m_sinks) {
        const AudioObjectID id = m_deviceIDs.at(sink.name);
        changes.insert({id, virtualMainVolume});
        changes.insert({id, volumeScalar});
        changes.insert({id, mute});
    }
    trackProcesses(
        [&] {
            m_sinks.clear();
            m_inputs.clear();
            m_clients.clear();
            m_defaultSink.clear();
        },
        changes);
}
