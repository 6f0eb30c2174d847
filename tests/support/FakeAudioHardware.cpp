/*
 * Answers the audio interface from containers in memory, which the test's setup calls and the
 * program's writes both change under one mutex. Changing the state notifies nobody: a test that
 * wants listeners to react calls fireListeners() afterwards. Hooks and listeners run outside the
 * lock, so one that blocks does not keep other threads from reading the state. Process levels and
 * metered streams are kept as given, and shape what later calls to addStream(), setPeak() and
 * takePeaks() do.
 */
#include "support/FakeAudioHardware.h"

#include <algorithm>

void FakeAudioHardware::addOutput(const QString& name, const QString& description, float volume)
{
    std::lock_guard lock(m_mutex);
    m_outputs.push_back({name, description, volume, false});
    // The first output becomes the default, and stays so until setDefaultOutput() names another.
    if (m_default.isEmpty())
        m_default = name;
}

void FakeAudioHardware::removeOutput(const QString& name)
{
    std::lock_guard lock(m_mutex);
    // The default name and the streams' output names are left alone, so after the default output
    // is removed defaultOutput() is empty until one of that name returns or another is chosen.
    std::erase_if(m_outputs, [&](const AudioOutput& output) { return output.name == name; });
}

void FakeAudioHardware::setDefaultOutput(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_default = name;
}

void FakeAudioHardware::addStream(StreamIndex stream, pid_t pid, bool playing, const QString& applicationID)
{
    std::lock_guard lock(m_mutex);
    // The stream takes the default's name as it is now; a later change of default does not move
    // it.
    AudioStream added{stream, pid, applicationID, m_default, playing, 1.0f, false};
    // A process with a level gets it as the server reports the stream.
    if (const auto level = m_processLevels.find(pid); level != m_processLevels.end()) {
        added.volume = level->second.volume;
        added.muted = level->second.muted;
    }
    // An index already in use has its stream replaced.
    m_streams[stream] = added;
}

void FakeAudioHardware::removeStream(StreamIndex stream)
{
    std::lock_guard lock(m_mutex);
    m_streams.erase(stream);
}

void FakeAudioHardware::clearStreams()
{
    std::lock_guard lock(m_mutex);
    m_streams.clear();
}

void FakeAudioHardware::setPlaying(StreamIndex stream, bool playing)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_streams.find(stream); found != m_streams.end())
        found->second.playing = playing;
}

void FakeAudioHardware::setStreamLevelFromOutside(StreamIndex stream, const StreamLevel& level)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_streams.find(stream); found != m_streams.end()) {
        found->second.volume = level.volume;
        found->second.muted = level.muted;
    }
}

std::optional<AudioStream> FakeAudioHardware::stream(StreamIndex stream) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    return found == m_streams.end() ? std::nullopt : std::optional(found->second);
}

std::optional<AudioOutput> FakeAudioHardware::output(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    for (const AudioOutput& output : m_outputs)
        if (output.name == name)
            return output;
    return std::nullopt;
}

void FakeAudioHardware::setPeak(StreamIndex stream, float peak)
{
    std::lock_guard lock(m_mutex);
    // Peaks of streams that are not metered are dropped, so setMeteredStreams() has to come before
    // this call.
    if (m_metered.count(stream))
        m_peaks[stream] = peak;
}

std::set<StreamIndex> FakeAudioHardware::meteredStreams() const
{
    std::lock_guard lock(m_mutex);
    return m_metered;
}

std::map<pid_t, StreamLevel> FakeAudioHardware::processLevels() const
{
    std::lock_guard lock(m_mutex);
    return m_processLevels;
}

void FakeAudioHardware::fireListeners(unsigned changes)
{
    // Listeners run from a copy, so they may add or remove listeners without disturbing the loop.
    // One removed during the round is still called in it.
    std::vector<AudioListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener(changes);
}

int FakeAudioHardware::listenerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_listeners.size());
}

std::vector<FakeAudioHardware::StreamWrite> FakeAudioHardware::streamWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_streamWrites;
}

int FakeAudioHardware::outputWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_outputWrites;
}

std::vector<AudioOutput> FakeAudioHardware::outputs()
{
    std::lock_guard lock(m_mutex);
    return m_outputs;
}

std::optional<AudioOutput> FakeAudioHardware::defaultOutput()
{
    // The name is passed by reference, so it is first read inside output(), under the lock.
    return output(m_default);
}

std::vector<AudioStream> FakeAudioHardware::streams()
{
    std::lock_guard lock(m_mutex);
    std::vector<AudioStream> result;
    for (const auto& [index, stream] : m_streams)
        result.push_back(stream);
    return result;
}

AudioStatus FakeAudioHardware::setOutputVolume(const QString& output, float volume)
{
    // Runs before the lock is taken: while this hook blocks, other threads can still read the
    // state and the write has not been counted.
    if (beforeWrite)
        beforeWrite();
    std::lock_guard lock(m_mutex);
    // Counts attempts, including those that name an unknown output; volume and mute writes share
    // the counter.
    ++m_outputWrites;
    for (AudioOutput& known : m_outputs) {
        if (known.name == output) {
            // A request for 1.4 is stored as 1.0, and one for -0.2 as 0.0.
            known.volume = std::clamp(volume, 0.0f, 1.0f);
            return AudioStatus::Ok;
        }
    }
    return AudioStatus::NoSuchObject;
}

AudioStatus FakeAudioHardware::setOutputMuted(const QString& output, bool muted)
{
    if (beforeWrite)
        beforeWrite();
    std::lock_guard lock(m_mutex);
    ++m_outputWrites;
    for (AudioOutput& known : m_outputs) {
        if (known.name == output) {
            known.muted = muted;
            return AudioStatus::Ok;
        }
    }
    return AudioStatus::NoSuchObject;
}

AudioStatus FakeAudioHardware::setStreamLevel(StreamIndex stream, const StreamLevel& level)
{
    if (beforeWrite)
        beforeWrite();
    std::lock_guard lock(m_mutex);
    // Recorded before the checks, so streamWrites() also lists writes that failed.
    m_streamWrites.push_back({stream, level});
    const auto found = m_streams.find(stream);
    if (found == m_streams.end())
        return AudioStatus::NoSuchObject;
    // Checked after the lookup: an unknown stream answers NoSuchObject whatever status the test
    // has chosen. A chosen failure leaves the stream's level as it was.
    if (streamWriteStatus != AudioStatus::Ok)
        return streamWriteStatus;
    found->second.volume = level.volume;
    found->second.muted = level.muted;
    return AudioStatus::Ok;
}

AudioStatus FakeAudioHardware::moveStream(StreamIndex stream, const QString& output)
{
    if (beforeWrite)
        beforeWrite();
    std::lock_guard lock(m_mutex);
    const auto found = m_streams.find(stream);
    if (found == m_streams.end())
        return AudioStatus::NoSuchObject;
    // output() locks the mutex again on this thread, which works only because the mutex is
    // recursive.
    if (!this->output(output))
        return AudioStatus::NoSuchObject;
    found->second.output = output;
    return AudioStatus::Ok;
}

void FakeAudioHardware::setProcessLevels(std::map<pid_t, StreamLevel> levels)
{
    std::lock_guard lock(m_mutex);
    // Streams already present keep their level; only those added from now on pick up these.
    m_processLevels = std::move(levels);
}

void FakeAudioHardware::setMeteredStreams(std::set<StreamIndex> streams)
{
    std::lock_guard lock(m_mutex);
    m_metered = std::move(streams);
    // Forgets the peaks of streams no longer metered, so takePeaks() cannot report them later.
    std::erase_if(m_peaks, [this](const auto& entry) { return !m_metered.count(entry.first); });
}

std::map<StreamIndex, float> FakeAudioHardware::takePeaks()
{
    std::lock_guard lock(m_mutex);
    // Normally empties the map: a peak of 0.5 set once is returned by one call and missing from
    // the next.
    return holdPeaks ? m_peaks : std::exchange(m_peaks, {});
}

AudioListenerID FakeAudioHardware::addListener(AudioListener listener)
{
    std::lock_guard lock(m_mutex);
    // Numbers only go up, so a removed listener's ID is not handed out again.
    const AudioListenerID id = m_nextListener++;
    m_listeners[id] = std::move(listener);
    return id;
}

void FakeAudioHardware::removeListener(AudioListenerID listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(listener);
}

int FakeAudioHardware::removeStaleTaps()
{
    if (staleTapRemoval)
        staleTapRemoval();
    std::lock_guard lock(m_mutex);
    // Only the first call records the count, with -1 meaning not yet run. Three stream-level
    // writes made earlier give 3; writes to outputs are not included.
    if (writesBeforeStaleRemoval < 0)
        writesBeforeStaleRemoval = int(m_streamWrites.size());
    return staleTapsRemoved;
}
