/*
 * Opens paused playback streams over one PulseAudio connection, served by a threaded main loop.
 * The constructor only starts connecting; open() waits for the connection and then for its stream.
 * The loop's thread works on the same objects, so the context and streams are touched only under
 * the loop's lock.
 */
#include "support/CorkedStreams.h"

#include <QDeadlineTimer>
#include <QThread>

#include <pulse/pulseaudio.h>

CorkedStreams::CorkedStreams()
{
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(m_loop);
    pa_threaded_mainloop_lock(m_loop);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "corked test streams");
    pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_unlock(m_loop);
}

CorkedStreams::~CorkedStreams()
{
    pa_threaded_mainloop_lock(m_loop);
    for (pa_stream* stream : m_streams) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    pa_threaded_mainloop_unlock(m_loop);
    // Stopping waits for the loop's thread, which needs the lock to finish, so the lock is
    // released first.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

int CorkedStreams::open()
{
    pa_stream* stream = nullptr;
    // The sleep between polls falls outside the lock, which lets the loop's thread make progress.
    for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QThread::msleep(20)) {
        pa_threaded_mainloop_lock(m_loop);
        if (!stream && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};
            stream = pa_stream_new(m_context, "corked", &sampleSpec, nullptr);
            pa_stream_connect_playback(stream, "speakers", nullptr, PA_STREAM_START_CORKED, nullptr, nullptr);
            // Stored before it is ready, so the destructor releases it even if the wait runs out.
            m_streams.push_back(stream);
        }
        const bool ready = stream && pa_stream_get_state(stream) == PA_STREAM_READY;
        const int index = ready ? int(pa_stream_get_index(stream)) : -1;
        pa_threaded_mainloop_unlock(m_loop);
        if (ready)
            return index;
    }
    return -1;
}
