#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A PulseAudio daemon of the test's own, in a private runtime folder, with a
// null sink "speakers" (float32, 48 kHz, stereo) as the output device. Also
// plays tones as stand-in applications and records what the listener hears.
class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();

    bool isRunning() const { return m_running; }
    QString runtimeDir() const { return m_runtimeDir; }

    // Runs `pactl` against this server; nothing on failure.
    std::optional<QString> pactl(const QStringList& arguments, int timeoutMs = 5000) const;

    // Peak (0…1) of what "speakers.monitor" carries during `milliseconds`.
    double recordPeak(int milliseconds, const QString& source = QStringLiteral("speakers.monitor")) const;

    // Writes a 16-bit stereo 48 kHz WAV of a sine at `peak` lasting `seconds`.
    static QString writeTone(const QString& folder, double peak, double seconds, double frequency = 440.0);

    // Stops the daemon (as if the sound server went away).
    void shutdown();

private:
    QString m_runtimeDir;
    bool m_running = false;
};
