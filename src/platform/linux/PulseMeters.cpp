/*
 * Measures the loudness of sink inputs by letting the server send peak values and keeping the
 * highest until it is fetched. follow() reconciles the open streams with the wanted map,
 * readable() folds arriving samples into m_peaks on the loop thread, and takePeaks() empties them.
 * m_meters relies on the loop lock, while m_peaks has its own mutex so it can be read without that
 * lock.
 */
#include "platform/linux/PulseMeters.h"

#include <algorithm>

namespace {

// Peaks a second the server sends: a few per meter tick of the views.
constexpr uint32_t peakRate = 30;

} // namespace

// Serves as the callbacks' user data, so it must stay at one address while the stream can call
// back. m_meters holds the raw pointer and close() deletes it.
struct PulseMeters::Meter {
    PulseMeters* owner = nullptr;
    StreamIndex input = 0;
    QString source;
    pa_stream* stream = nullptr;
};

PulseMeters::~PulseMeters() = default;

void PulseMeters::follow(pa_context* context, const std::map<StreamIndex, QString>& monitorSources)
{
    // Collected first because close() erases from m_meters, which would invalidate the iterator of
    // this loop.
    std::vector<StreamIndex> unwanted;
    for (const auto& [input, meter] : m_meters) {
        const auto wanted = monitorSources.find(input);
        const bool failed = pa_stream_get_state(meter->stream) == PA_STREAM_FAILED
            || pa_stream_get_state(meter->stream) == PA_STREAM_TERMINATED;
        if (wanted == monitorSources.end() || wanted->second != meter->source || failed)
            unwanted.push_back(input);
    }
    for (StreamIndex input : unwanted)
        close(input);
    // Without a context the unwanted meters are still closed, but none are opened.
    if (!context)
        return;
    for (const auto& [input, source] : monitorSources) {
        if (m_meters.count(input) || source.isEmpty())
            continue;
        const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, peakRate, 1};
        pa_stream* stream = pa_stream_new(context, "Tessermoor meter", &sampleSpec, nullptr);
        if (!stream)
            continue;
        auto* meter = new Meter{this, input, source, stream};
        pa_stream_set_monitor_stream(stream, input);
        pa_stream_set_read_callback(stream, &PulseMeters::readable, meter);
        pa_stream_set_state_callback(stream, &PulseMeters::stateChanged, meter);
        pa_buffer_attr attributes{};
        attributes.maxlength = uint32_t(-1);
        // One mono float per fragment, so each peak arrives by itself, about every 33 ms at 30 a
        // second.
        attributes.fragsize = sizeof(float);
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY
                                             | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        // Registered before connecting, since close() finds the meter through this map when the
        // connect fails.
        m_meters[input] = meter;
        if (pa_stream_connect_record(stream, source.toUtf8().constData(), &attributes, flags) < 0)
            close(input);
    }
}

void PulseMeters::closeAll()
{
    while (!m_meters.empty())
        close(m_meters.begin()->first);
}

void PulseMeters::close(StreamIndex input)
{
    const auto found = m_meters.find(input);
    if (found == m_meters.end())
        return;
    Meter* meter = found->second;
    // Callbacks go first, so that disconnecting cannot call back into a meter about to be deleted.
    pa_stream_set_read_callback(meter->stream, nullptr, nullptr);
    pa_stream_set_state_callback(meter->stream, nullptr, nullptr);
    if (pa_stream_get_state(meter->stream) != PA_STREAM_UNCONNECTED)
        pa_stream_disconnect(meter->stream);
    pa_stream_unref(meter->stream);
    delete meter;
    m_meters.erase(found);
    std::lock_guard lock(m_peaksMutex);
    m_peaks.erase(input);
}

std::map<StreamIndex, float> PulseMeters::takePeaks()
{
    std::lock_guard lock(m_peaksMutex);
    std::map<StreamIndex, float> peaks;
    // Resetting to zero keeps the key: after peaks of 0.2 and 0.7 one call returns 0.7, and the
    // next returns 0 if nothing arrived.
    for (auto& [input, peak] : m_peaks)
        peaks[input] = std::exchange(peak, 0.0f);
    return peaks;
}

void PulseMeters::stateChanged(pa_stream*, void*)
{
    // A failed meter is replaced on the next follow().
}

void PulseMeters::readable(pa_stream* stream, size_t, void* self)
{
    auto* meter = static_cast<Meter*>(self);
    float loudest = 0;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0)
            return;
        // Null data with a nonzero size is a hole in the stream: it has no samples but must still
        // be dropped. Zero bytes means an empty buffer, with nothing to drop.
        if (data) {
            const auto* samples = static_cast<const float*>(data);
            for (size_t i = 0; i < bytes / sizeof(float); ++i)
                loudest = std::max(loudest, std::clamp(samples[i], 0.0f, 1.0f));
        }
        if (bytes == 0)
            break;
        pa_stream_drop(stream);
    }
    std::lock_guard lock(meter->owner->m_peaksMutex);
    float& peak = meter->owner->m_peaks[meter->input];
    peak = std::max(peak, loudest);
}
