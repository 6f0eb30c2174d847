#pragma once

#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

// Playback streams of the test process itself on "speakers", silent and
// corked (paused), so a test decides when this process has a stream.
class CorkedStreams {
public:
    CorkedStreams();
    ~CorkedStreams();
    CorkedStreams(const CorkedStreams&) = delete;
    CorkedStreams& operator=(const CorkedStreams&) = delete;

    // Opens one more stream; its sink input index, or -1 when the server
    // did not accept it in time.
    int open();

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::vector<pa_stream*> m_streams;
};
