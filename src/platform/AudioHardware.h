#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/types.h>
#include <vector>

// The sound server in its own terms: output devices (sinks), the playback
// streams applications open on them (sink inputs), each with its own volume
// and mute applied inside the server, and the processes that own them.

using StreamIndex = uint32_t;

// One output device.
struct AudioOutput {
    QString name; // stable across restarts of the server
    QString description; // what the user reads
    float volume = 1.0f; // the average of the channels, 0…1
    bool muted = false;

    bool operator==(const AudioOutput&) const = default;
};

// One playback stream.
struct AudioStream {
    StreamIndex index = 0;
    pid_t pid = 0; // the owning process (its client's when the stream has none), 0 unknown
    QString applicationID; // the desktop's id for the application, empty when unknown
    QString output; // name of the output it plays on
    bool playing = false; // not paused (corked)
    float volume = 1.0f; // its loudest channel, 0…1 (1 is the server's normal volume)
    bool muted = false;

    bool operator==(const AudioStream&) const = default;
};

// A level as a stream carries it: volume on every channel, and mute.
struct StreamLevel {
    float volume = 1.0f;
    bool muted = false;

    bool operator==(const StreamLevel&) const = default;
};

// Why a write did not happen.
enum class AudioStatus {
    Ok,
    NoSuchObject, // the stream or output is gone
    Refused, // the server said no
    TimedOut, // the server did not answer in time
    Unavailable, // no connection to a server
};

// Which parts of the server's state changed, for listeners.
namespace AudioChange {
constexpr unsigned Outputs = 1u << 0; // an output appeared, went, or changed volume, mute or description
constexpr unsigned DefaultOutput = 1u << 1;
constexpr unsigned Streams = 1u << 2; // a stream appeared, went, moved, paused or changed level
} // namespace AudioChange

using AudioListenerID = uint64_t; // 0 = not registered
using AudioListener = std::function<void(unsigned changes)>;

class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Reads answer from what the server last told; empty while it is absent.
    virtual std::vector<AudioOutput> outputs() = 0;
    virtual std::optional<AudioOutput> defaultOutput() = 0;
    virtual std::vector<AudioStream> streams() = 0;

    // Writes wait for the server's answer: call them off the main thread.
    // The output's channels keep their balance.
    virtual AudioStatus setOutputVolume(const QString& output, float volume) = 0;
    virtual AudioStatus setOutputMuted(const QString& output, bool muted) = 0;
    // The stream's every channel gets `level.volume`.
    virtual AudioStatus setStreamLevel(StreamIndex stream, const StreamLevel& level) = 0;
    // Moves the stream; the server remembers the choice for the
    // application's next streams.
    virtual AudioStatus moveStream(StreamIndex stream, const QString& output) = 0;

    // Levels for the streams of these processes: a stream that appears for
    // one of them gets its level as soon as the server reports it, before the
    // next refresh of the application list.
    virtual void setProcessLevels(std::map<pid_t, StreamLevel> levels) = 0;

    // Meters: while a stream is in the set its peaks are measured, and
    // takePeaks() hands over each one's loudest peak (0…1, after its own
    // volume) since the last call. An empty set measures nothing.
    virtual void setMeteredStreams(std::set<StreamIndex> streams) = 0;
    virtual std::map<StreamIndex, float> takePeaks() = 0;

    // Listeners run on the main thread.
    virtual AudioListenerID addListener(AudioListener listener) = 0;
    virtual void removeListener(AudioListenerID listener) = 0;

    // Removes the capture sinks an earlier version of the program left on
    // the server, sending their streams back to the output. Returns how many.
    virtual int removeStaleTaps() = 0;
};
