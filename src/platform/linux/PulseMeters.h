#pragma once

#include "platform/AudioHardware.h"

#include <pulse/pulseaudio.h>

#include <map>
#include <mutex>
#include <set>

// Peak meters of single sink inputs: one record stream per metered input on
// its sink's monitor, restricted to that input (pa_stream_set_monitor_stream)
// and peak-detecting at a low rate, so the server sends a few floats a second
// rather than the audio.
//
// Everything but takePeaks() runs with the libpulse loop locked.
class PulseMeters {
public:
    PulseMeters() = default;
    ~PulseMeters(); // closeAll() must have run
    PulseMeters(const PulseMeters&) = delete;
    PulseMeters& operator=(const PulseMeters&) = delete;

    // Opens streams for the wanted inputs (each on the monitor source given)
    // and closes the others; inputs whose stream failed are tried again on the
    // next call with them.
    void follow(pa_context* context, const std::map<StreamIndex, QString>& monitorSources);
    void closeAll();
    std::map<StreamIndex, float> takePeaks();

private:
    struct Meter;
    static void readable(pa_stream* stream, size_t bytes, void* meter);
    static void stateChanged(pa_stream* stream, void* meter);
    void close(StreamIndex input);

    std::map<StreamIndex, Meter*> m_meters;
    std::mutex m_peaksMutex;
    std::map<StreamIndex, float> m_peaks;
};
