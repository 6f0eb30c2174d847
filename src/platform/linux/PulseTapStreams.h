#pragma once

#include "platform/AudioHardware.h"

#include <QByteArray>

#include <pulse/pulseaudio.h>

#include <vector>

// The audio path of a tap's aggregate device: a float32 stereo record stream
// on the tap sink's monitor feeds a preallocated FIFO; whenever the float32
// playback stream on the output sink can take frames and tap frames have
// arrived, the IO block renders them into the playback buffer. Both streams
// ask for about 10 ms fragments.
//
// Everything except the constructor, playbackFormat() and the destructor runs
// with the libpulse loop locked; the stream callbacks run on the loop thread.
class PulseTapStreams {
public:
    enum class State { Closed, Connecting, Ready, Failed };

    PulseTapStreams(QByteArray name, QByteArray monitorSource, QByteArray outputSink, const pa_sample_spec& outputSpec,
                    const pa_channel_map& outputMap);
    ~PulseTapStreams(); // close() must have run
    PulseTapStreams(const PulseTapStreams&) = delete;
    PulseTapStreams& operator=(const PulseTapStreams&) = delete;

    // What the playback stream takes: 32-bit float, the output's rate and channels.
    AudioStreamBasicDescription playbackFormat() const;

    void setBlock(AudioDeviceIOBlock block);
    // Creates and connects both streams; false when libpulse refused.
    bool open(pa_context* context);
    State state() const;
    // Disconnects both streams; no callback of theirs runs afterwards.
    void close();

private:
    static void recordReadable(pa_stream* stream, size_t bytes, void* self);
    static void playbackWritable(pa_stream* stream, size_t bytes, void* self);
    void append(const void* data, size_t frames);
    void consume(size_t frames);
    void pump();
    void renderInto(void* output, size_t frames);

    QByteArray m_name;
    QByteArray m_monitorSource;
    QByteArray m_outputSink;
    pa_sample_spec m_tapSpec;
    pa_sample_spec m_outputSpec;
    pa_channel_map m_outputMap;
    size_t m_outputFrameBytes;

    AudioDeviceIOBlock m_block;
    pa_stream* m_record = nullptr;
    pa_stream* m_playback = nullptr;

    std::vector<float> m_fifo; // interleaved stereo tap frames, oldest first
    size_t m_fifoFrames = 0;
    size_t m_maxBacklogFrames;
};
