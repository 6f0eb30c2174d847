#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PrivateSessionBus;
class QProcess;

// A sound server of the test's own on the PulseAudio protocol, in the
// test's private runtime folder, with a null sink "speakers" (float32,
// 48 kHz, stereo) as the output device and, as on a desktop, the streams'
// outputs and levels remembered per application: PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse on a private session bus, as
// TESSERMOOR_TEST_SOUND_SERVER says ("pulseaudio", the default, or
// "pipewire"). Also plays tones as stand-in applications and records what the
// listener hears.
class PrivatePulse {
public:
    enum class Server { PulseAudio, PipeWire };
    static Server chosenServer();
    static QString serverName(Server server);

    PrivatePulse();
    ~PrivatePulse();

    Server server() const { return m_server; }
    bool isRunning() const { return m_running; }
    QString runtimeDir() const { return m_runtimeDir; }

    // Runs `pactl` against this server; nothing on failure.
    std::optional<QString> pactl(const QStringList& arguments, int timeoutMs = 5000) const;
    // The names of the sinks whose name starts with `prefix`.
    QStringList sinkNames(const QString& prefix = {}) const;
    // The sink a stream of process `pid` plays to, or nothing.
    std::optional<QString> sinkOfProcess(qint64 pid) const;
    // What `pactl list sink-inputs` tells of the first stream of process
    // `pid`, from its "Sink Input #<index>" line on; nothing when it has none.
    std::optional<QString> sinkInputOfProcess(qint64 pid) const;
    // The stream's volume on every channel in percent (as pactl rounds it)
    // and its mute, read from such a text; nothing when it shows none.
    static std::optional<QList<int>> channelPercents(const QString& sinkInput);
    static bool isMuted(const QString& sinkInput);

    // What "speakers.monitor" carries during `milliseconds`: float samples,
    // stereo interleaved, 48 kHz; fewer if the recorder stalls; nothing if
    // it does not start.
    std::optional<std::vector<float>> record(int milliseconds,
                                             const QString& source = QStringLiteral("speakers.monitor")) const;
    // Peak (0…1) of such a recording.
    double recordPeak(int milliseconds, const QString& source = QStringLiteral("speakers.monitor")) const;

    // Writes a 16-bit stereo 48 kHz WAV of a sine at `peak` lasting `seconds`.
    // With `swell` (in Hz) its loudness rises and falls between a tenth of
    // `peak` and `peak` that many times a second, so its meter never rests.
    // `channels` says where it plays; the other channel stays silent.
    enum class Channels { Both, Left, Right };
    static QString writeTone(const QString& folder, double peak, double seconds, double frequency = 440.0,
                             double swell = 0.0, Channels channels = Channels::Both);

    // Writes such a WAV of bursts: the sine sounds for the first half of
    // every `period` (in seconds) and is silent for the rest; each burst
    // starts at a zero crossing when `frequency` × `period` is whole.
    static QString writeBursts(const QString& folder, double peak, double seconds, double frequency, double period,
                               Channels channels = Channels::Both);

    // The server's processes (PulseAudio's daemon; PipeWire, its session
    // manager and its PulseAudio server), for a measure of what they take.
    QList<qint64> serverProcessIds() const;

    // Stops the server (as if it went away).
    void shutdown();
    // Kills every process of the server with SIGKILL, as a crash would.
    void crash();
    // Starts the server again after shutdown() or crash(); true once it answers.
    bool start();

private:
    bool startPulseAudio();
    bool startPipeWire();
    bool startDaemon(const QString& program);
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs) const;
    bool makeSpeakersTheOutput();
    void endDaemons(bool kill);
    qint64 pulseAudioPid() const;

    Server m_server;
    QString m_runtimeDir;
    bool m_running = false;
    std::unique_ptr<PrivateSessionBus> m_bus; // PipeWire's
    std::vector<std::unique_ptr<QProcess>> m_daemons; // PipeWire's
};
