/*
 * Carries captured audio from a monitor source through an IO block to an output sink over two
 * libpulse streams. open() builds and connects both, state() folds their two states into one, and
 * close() tears them down so that open() can run again. Recorded data goes through append() into
 * the FIFO; pump() hands the oldest frames to renderInto() and removes them with consume(). Both
 * stream callbacks end in pump(), because playback may have been waiting either for tap frames or
 * for room.
 */
#include "platform/linux/PulseTapStreams.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr pa_usec_t fragmentUsec = 10 * PA_USEC_PER_MSEC;
// The playback stream keeps about two fragments queued.
constexpr pa_usec_t playbackTargetUsec = 2 * fragmentUsec;
// Tap frames the playback stream could not take yet are kept up to this
// much; older ones are dropped so a faster tap clock cannot build latency.
constexpr pa_usec_t backlogUsec = 2 * fragmentUsec;
// Holds much more than backlogUsec because pump() trims nothing until the playback stream is
// ready; up to then append() alone bounds the queue. At 48 kHz this is 12000 frames, or 24000
// floats.
constexpr pa_usec_t fifoUsec = 250 * PA_USEC_PER_MSEC;
constexpr int tapChannels = 2;
constexpr uint32_t serverDefault = uint32_t(-1);

// Clearing the callbacks first keeps libpulse from calling into an object that is being torn down.
// The pointer comes in by reference and ends null, so a second call does nothing.
void disconnect(pa_stream*& stream)
{
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

PulseTapStreams::State stateOf(pa_stream* stream)
{
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        return PulseTapStreams::State::Ready;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        return PulseTapStreams::State::Failed;
    default:
        return PulseTapStreams::State::Connecting;
    }
}

} // namespace

// Both specs take the output's rate, so one tap frame becomes one playback frame without
// resampling here. The sizes are computed from the two specs, which must therefore stay declared
// before m_outputFrameBytes, m_fifo and m_maxBacklogFrames.
PulseTapStreams::PulseTapStreams(QByteArray name, QByteArray monitorSource, QByteArray outputSink,
                                 const pa_sample_spec& outputSpec, const pa_channel_map& outputMap)
    : m_name(std::move(name))
    , m_monitorSource(std::move(monitorSource))
    , m_outputSink(std::move(outputSink))
    , m_tapSpec{PA_SAMPLE_FLOAT32LE, outputSpec.rate, tapChannels}
    , m_outputSpec{PA_SAMPLE_FLOAT32LE, outputSpec.rate, outputSpec.channels}
    , m_outputMap(outputMap)
    , m_outputFrameBytes(pa_frame_size(&m_outputSpec))
    , m_fifo(pa_usec_to_bytes(fifoUsec, &m_tapSpec) / sizeof(float))
    , m_maxBacklogFrames(pa_usec_to_bytes(backlogUsec, &m_tapSpec) / pa_frame_size(&m_tapSpec))
{}

PulseTapStreams::~PulseTapStreams() = default;

AudioStreamBasicDescription PulseTapStreams::playbackFormat() const
{
    AudioStreamBasicDescription format;
    format.sampleRate = m_outputSpec.rate;
    format.formatID = AudioCodes::formatLinearPCM;
    format.formatFlags = AudioCodes::formatFlagIsFloat | (1u << 3); // float, packed
    format.bytesPerPacket = uint32_t(m_outputFrameBytes);
    format.framesPerPacket = 1;
    format.bytesPerFrame = uint32_t(m_outputFrameBytes);
    format.channelsPerFrame = m_outputSpec.channels;
    format.bitsPerChannel = 32;
    return format;
}

void PulseTapStreams::setBlock(AudioDeviceIOBlock block)
{
    m_block = std::move(block);
}

// True means the streams are connecting, not that they are ready; state() tells that. A repeated
// call keeps the existing streams, and since each failure below closes both, a set m_record
// implies a set m_playback.
bool PulseTapStreams::open(pa_context* context)
{
    if (m_record || !context)
        return m_record != nullptr;
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    m_record = pa_stream_new(context, m_name.constData(), &m_tapSpec, &stereo);
    m_playback = pa_stream_new(context, m_name.constData(), &m_outputSpec, &m_outputMap);
    if (!m_record || !m_playback) {
        close();
        return false;
    }
    pa_stream_set_read_callback(m_record, &PulseTapStreams::recordReadable, this);
    pa_stream_set_write_callback(m_playback, &PulseTapStreams::playbackWritable, this);

    const uint32_t fragment = uint32_t(pa_usec_to_bytes(fragmentUsec, &m_tapSpec));
    const pa_buffer_attr recordAttributes{serverDefault, serverDefault, serverDefault, serverDefault, fragment};
    const uint32_t outputFragment = uint32_t(pa_usec_to_bytes(fragmentUsec, &m_outputSpec));
    const uint32_t playbackTarget = uint32_t(pa_usec_to_bytes(playbackTargetUsec, &m_outputSpec));
    // The fields are maxlength, tlength, prebuf, minreq and fragsize, the last for recording only.
    // Playback thus starts once one fragment is queued and aims at two.
    const pa_buffer_attr playbackAttributes{serverDefault, playbackTarget, outputFragment, outputFragment,
                                            serverDefault};
    // The recording must stay on the tap's monitor, so the server may not move it; the playback
    // stream carries no such flag.
    const auto recordFlags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_record, m_monitorSource.constData(), &recordAttributes, recordFlags) < 0
        || pa_stream_connect_playback(m_playback, m_outputSink.constData(), &playbackAttributes,
                                      PA_STREAM_ADJUST_LATENCY, nullptr, nullptr)
            < 0) {
        close();
        return false;
    }
    return true;
}

PulseTapStreams::State PulseTapStreams::state() const
{
    if (!m_record || !m_playback)
        return State::Closed;
    const State record = stateOf(m_record);
    const State playback = stateOf(m_playback);
    if (record == State::Failed || playback == State::Failed)
        return State::Failed;
    return record == State::Ready && playback == State::Ready ? State::Ready : State::Connecting;
}

void PulseTapStreams::close()
{
    disconnect(m_record);
    disconnect(m_playback);
    m_fifoFrames = 0;
}

// --- the audio path (loop thread) ---

void PulseTapStreams::recordReadable(pa_stream* stream, size_t, void* self)
{
    auto* streams = static_cast<PulseTapStreams*>(self);
    const size_t frameBytes = pa_frame_size(&streams->m_tapSpec);
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes means the buffer is empty and there is nothing to drop. A hole reports bytes with
    // a null pointer and must be dropped like data, or the loop would meet it again.
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        streams->append(data, bytes / frameBytes); // a hole (no data) is silence
        pa_stream_drop(stream);
    }
    streams->pump();
}

void PulseTapStreams::playbackWritable(pa_stream*, size_t, void* self)
{
    static_cast<PulseTapStreams*>(self)->pump();
}

void PulseTapStreams::append(const void* data, size_t frames)
{
    const size_t capacity = m_fifo.size() / tapChannels;
    if (frames > capacity) {
        if (data)
            data = static_cast<const float*>(data) + (frames - capacity) * tapChannels;
        frames = capacity;
    }
    // The oldest frames make room. With a capacity of 12000, 11900 frames queued and 480 arriving,
    // 380 go and the new ones fill 11520 to 11999.
    if (m_fifoFrames + frames > capacity)
        consume(m_fifoFrames + frames - capacity);
    float* end = m_fifo.data() + m_fifoFrames * tapChannels;
    if (data)
        std::memcpy(end, data, frames * tapChannels * sizeof(float));
    else
        std::memset(end, 0, frames * tapChannels * sizeof(float));
    m_fifoFrames += frames;
}

// Moves the remaining frames to the front, so that the block gets one contiguous run starting at
// m_fifo.data(). The ranges can overlap, hence memmove.
void PulseTapStreams::consume(size_t frames)
{
    frames = std::min(frames, m_fifoFrames);
    m_fifoFrames -= frames;
    std::memmove(m_fifo.data(), m_fifo.data() + frames * tapChannels, m_fifoFrames * tapChannels * sizeof(float));
}

// Plays every tap frame the playback stream can take now.
void PulseTapStreams::pump()
{
    if (!m_playback || pa_stream_get_state(m_playback) != PA_STREAM_READY)
        return;
    const size_t writable = pa_stream_writable_size(m_playback);
    if (writable == size_t(-1))
        return;
    size_t frames = std::min(writable / m_outputFrameBytes, m_fifoFrames);
    while (frames > 0) {
        void* buffer = nullptr;
        // libpulse may grant less than asked for; the loop then goes round again for the rest.
        size_t bytes = frames * m_outputFrameBytes;
        if (pa_stream_begin_write(m_playback, &buffer, &bytes) < 0 || !buffer)
            break;
        const size_t written = std::min(frames, bytes / m_outputFrameBytes);
        if (written == 0) {
            pa_stream_cancel_write(m_playback);
            break;
        }
        renderInto(buffer, written);
        pa_stream_write(m_playback, buffer, written * m_outputFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        consume(written);
        frames -= written;
    }
    // With a limit of 960 frames at 48 kHz, 1600 queued and 480 written, 1120 remain and the
    // oldest 160 are dropped.
    if (m_fifoFrames > m_maxBacklogFrames)
        consume(m_fifoFrames - m_maxBacklogFrames);
}

// The input buffer points straight at the front of the FIFO, so consume() may run only after this
// returns. Without a block the tap frames are still used up, as silence.
void PulseTapStreams::renderInto(void* output, size_t frames)
{
    AudioBuffer tap{tapChannels, uint32_t(frames * tapChannels * sizeof(float)), m_fifo.data()};
    AudioBuffer playback{m_outputSpec.channels, uint32_t(frames * m_outputFrameBytes), output};
    const AudioBufferList input{1, &tap};
    AudioBufferList outputList{1, &playback};
    if (m_block)
        m_block(input, outputList);
    else
        std::memset(output, 0, frames * m_outputFrameBytes);
}
