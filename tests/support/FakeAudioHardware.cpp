#include "support/FakeAudioHardware.h"

#include <QHashFunctions>

#include <cstring>

using namespace AudioCodes;

FakeAudioHardware::Key FakeAudioHardware::key(AudioObjectID object, const AudioPropertyAddress& address)
{
    return {object, address.selector, address.scope, address.element};
}

size_t FakeAudioHardware::KeyHash::operator()(const Key& key) const
{
    const auto [object, selector, scope, element] = key;
    return qHashMulti(0, object, selector, scope, element);
}

AudioStreamBasicDescription FakeAudioHardware::floatStereo()
{
    AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.formatID = formatLinearPCM;
    format.formatFlags = formatFlagIsFloat;
    format.bytesPerPacket = 8;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 8;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    return format;
}

void FakeAudioHardware::setBytes(AudioObjectID object, AudioPropertyAddress address, QByteArray bytes)
{
    std::lock_guard lock(m_mutex);
    m_values[key(object, address)] = Value{std::move(bytes), std::nullopt, false};
}

void FakeAudioHardware::setUInt32(AudioObjectID object, AudioPropertyAddress address, uint32_t value)
{
    setBytes(object, address, QByteArray(reinterpret_cast<const char*>(&value), sizeof value));
}

void FakeAudioHardware::setInt32(AudioObjectID object, AudioPropertyAddress address, int32_t value)
{
    setBytes(object, address, QByteArray(reinterpret_cast<const char*>(&value), sizeof value));
}

void FakeAudioHardware::setFloat(AudioObjectID object, AudioPropertyAddress address, float value)
{
    setBytes(object, address, QByteArray(reinterpret_cast<const char*>(&value), sizeof value));
}

void FakeAudioHardware::setIDs(AudioObjectID object, AudioPropertyAddress address,
                               const std::vector<AudioObjectID>& ids)
{
    setBytes(object, address,
             QByteArray(reinterpret_cast<const char*>(ids.data()), qsizetype(ids.size() * sizeof(AudioObjectID))));
}

void FakeAudioHardware::setString(AudioObjectID object, AudioPropertyAddress address, std::optional<QString> value)
{
    std::lock_guard lock(m_mutex);
    m_values[key(object, address)] = Value{std::nullopt, std::move(value), true};
}

void FakeAudioHardware::setFormat(AudioObjectID object, const AudioStreamBasicDescription& format)
{
    setBytes(object, {streamFormat, scopeOutput, 0}, QByteArray(reinterpret_cast<const char*>(&format), sizeof format));
}

void FakeAudioHardware::removeProperty(AudioObjectID object, AudioPropertyAddress address)
{
    std::lock_guard lock(m_mutex);
    m_values.erase(key(object, address));
}

void FakeAudioHardware::failReads(AudioObjectID object, AudioPropertyAddress address, OSStatus status)
{
    std::lock_guard lock(m_mutex);
    m_readFailures[key(object, address)] = status;
}

void FakeAudioHardware::addOutputDevice(AudioObjectID device, const QString& uid, const QString& name, float volume)
{
    setString(device, {deviceUID}, uid);
    setString(device, {objectName}, name);
    setFloat(device, {virtualMainVolume, scopeOutput, 0}, volume);
    setUInt32(device, {mute, scopeOutput, 0}, 0);
}

void FakeAudioHardware::setDefaultOutputDevice(AudioObjectID device)
{
    setUInt32(systemObject, {defaultOutputDevice}, device);
}

void FakeAudioHardware::addProcess(AudioObjectID object, int32_t pid, bool runningOutput, const QString& bundleID)
{
    std::lock_guard lock(m_mutex);
    setInt32(object, {processPID}, pid);
    setUInt32(object, {processIsRunningOutput}, runningOutput ? 1 : 0);
    setString(object, {processBundleID}, bundleID);
    m_processes.push_back(object);
    setIDs(systemObject, {processObjectList}, m_processes);
}

void FakeAudioHardware::clearProcesses()
{
    std::lock_guard lock(m_mutex);
    m_processes.clear();
    setIDs(systemObject, {processObjectList}, m_processes);
}

template<typename T>
std::optional<T> FakeAudioHardware::valueOf(AudioObjectID object, AudioPropertyAddress address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_values.find(key(object, address));
    if (found == m_values.end() || !found->second.bytes || found->second.bytes->size() != sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, found->second.bytes->constData(), sizeof value);
    return value;
}

std::optional<float> FakeAudioHardware::floatValue(AudioObjectID object, AudioPropertyAddress address) const
{
    return valueOf<float>(object, address);
}

std::optional<uint32_t> FakeAudioHardware::uint32Value(AudioObjectID object, AudioPropertyAddress address) const
{
    return valueOf<uint32_t>(object, address);
}

void FakeAudioHardware::fireListeners(AudioObjectID object, AudioPropertyAddress address)
{
    std::vector<AudioListenerBlock> blocks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, listener] : m_listeners)
            if (listener.object == object && listener.address == address)
                blocks.push_back(listener.block);
    }
    for (const auto& block : blocks)
        block();
}

int FakeAudioHardware::listenerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_listeners.size());
}

FakeAudioHardware::Counts FakeAudioHardware::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

std::vector<TapDescription> FakeAudioHardware::tapDescriptions() const
{
    std::lock_guard lock(m_mutex);
    return m_taps;
}

std::vector<QVariantMap> FakeAudioHardware::aggregateDescriptions() const
{
    std::lock_guard lock(m_mutex);
    return m_aggregates;
}

void FakeAudioHardware::loseAggregates()
{
    std::lock_guard lock(m_mutex);
    for (AudioObjectID device : m_aggregateIDs)
        setUInt32(device, {deviceIsAlive}, 0);
}

int FakeAudioHardware::liveIOProcs() const
{
    std::lock_guard lock(m_mutex);
    return int(m_ioProcs.size());
}

void FakeAudioHardware::renderAll(const AudioBufferList& input, AudioBufferList& output)
{
    std::lock_guard lock(m_mutex);
    for (auto& [id, block] : m_ioProcs)
        block(input, output);
}

bool FakeAudioHardware::hasProperty(AudioObjectID object, const AudioPropertyAddress& address)
{
    std::lock_guard lock(m_mutex);
    return m_values.count(key(object, address)) > 0;
}

OSStatus FakeAudioHardware::getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                                uint32_t& size)
{
    std::lock_guard lock(m_mutex);
    if (const auto failure = m_readFailures.find(key(object, address)); failure != m_readFailures.end())
        return failure->second;
    const auto found = m_values.find(key(object, address));
    if (found == m_values.end())
        return statusUnknownProperty;
    size = found->second.isString ? 8 : uint32_t(found->second.bytes->size());
    return 0;
}

OSStatus FakeAudioHardware::getPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size,
                                            void* data)
{
    std::lock_guard lock(m_mutex);
    if (const auto failure = m_readFailures.find(key(object, address)); failure != m_readFailures.end())
        return failure->second;
    const auto found = m_values.find(key(object, address));
    if (found == m_values.end() || found->second.isString)
        return statusUnknownProperty;
    const QByteArray& bytes = *found->second.bytes;
    size = std::min<uint32_t>(size, uint32_t(bytes.size()));
    if (size > 0) // data may be null when there is no room
        std::memcpy(data, bytes.constData(), size);
    return 0;
}

OSStatus FakeAudioHardware::setPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t size,
                                            const void* data)
{
    if (propertyWrite)
        propertyWrite();
    setBytes(object, address, QByteArray(static_cast<const char*>(data), qsizetype(size)));
    return 0;
}

OSStatus FakeAudioHardware::getStringProperty(AudioObjectID object, const AudioPropertyAddress& address, QString& value)
{
    std::lock_guard lock(m_mutex);
    if (const auto failure = m_readFailures.find(key(object, address)); failure != m_readFailures.end())
        return failure->second;
    const auto found = m_values.find(key(object, address));
    if (found == m_values.end() || !found->second.isString)
        return statusUnknownProperty;
    value = found->second.string.value_or(QString());
    return 0;
}

AudioListenerID FakeAudioHardware::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                       AudioListenerBlock block, OSStatus& status)
{
    std::lock_guard lock(m_mutex);
    status = listenerStatus;
    if (status != 0)
        return 0;
    const AudioListenerID id = m_nextHandle++;
    m_listeners[id] = Listener{object, address, std::move(block)};
    return id;
}

OSStatus FakeAudioHardware::removePropertyListener(AudioListenerID listener)
{
    std::lock_guard lock(m_mutex);
    return m_listeners.erase(listener) ? 0 : statusBadObject;
}

OSStatus FakeAudioHardware::createProcessTap(const TapDescription& description, AudioObjectID& tap)
{
    std::lock_guard lock(m_mutex);
    m_taps.push_back(description);
    if (createTapStatus != 0)
        return createTapStatus;
    tap = m_nextObject++;
    setString(tap, {tapUID}, description.uuid);
    ++m_counts.tapsCreated;
    return 0;
}

OSStatus FakeAudioHardware::destroyProcessTap(AudioObjectID)
{
    std::lock_guard lock(m_mutex);
    ++m_counts.tapsDestroyed;
    return 0;
}

OSStatus FakeAudioHardware::createAggregateDevice(const QVariantMap& description, AudioObjectID& device)
{
    std::lock_guard lock(m_mutex);
    m_aggregates.push_back(description);
    if (createAggregateStatus != 0)
        return createAggregateStatus;
    device = m_nextObject++;
    m_aggregateIDs.push_back(device);
    setUInt32(device, {deviceIsAlive}, 1);
    if (aggregateFormatReadable)
        setFormat(device, aggregateFormat);
    ++m_counts.aggregatesCreated;
    return 0;
}

OSStatus FakeAudioHardware::destroyAggregateDevice(AudioObjectID)
{
    std::lock_guard lock(m_mutex);
    ++m_counts.aggregatesDestroyed;
    return 0;
}

OSStatus FakeAudioHardware::createIOProc(AudioObjectID, AudioDeviceIOBlock block, AudioDeviceIOProcID& proc)
{
    std::lock_guard lock(m_mutex);
    if (createIOProcStatus != 0)
        return createIOProcStatus;
    proc = m_nextHandle++;
    m_ioProcs[proc] = std::move(block);
    ++m_counts.ioProcsCreated;
    return 0;
}

OSStatus FakeAudioHardware::destroyIOProc(AudioObjectID, AudioDeviceIOProcID proc)
{
    std::lock_guard lock(m_mutex);
    m_ioProcs.erase(proc);
    ++m_counts.ioProcsDestroyed;
    return 0;
}

OSStatus FakeAudioHardware::startDevice(AudioObjectID, AudioDeviceIOProcID)
{
    std::lock_guard lock(m_mutex);
    if (startStatus != 0)
        return startStatus;
    ++m_counts.devicesStarted;
    return 0;
}

OSStatus FakeAudioHardware::stopDevice(AudioObjectID, AudioDeviceIOProcID)
{
    std::lock_guard lock(m_mutex);
    ++m_counts.devicesStopped;
    return 0;
}

int FakeAudioHardware::removeStaleTaps()
{
    if (staleTapRemoval)
        staleTapRemoval();
    std::lock_guard lock(m_mutex);
    ++staleTapsRemoved;
    tapsCreatedBeforeStaleRemoval = m_counts.tapsCreated;
    return 0;
}
