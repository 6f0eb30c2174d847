#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Reads the X clipboard (the CLIPBOARD selection) for a history, on a
// thread and an X connection of its own, so an owner that answers slowly
// or never holds nobody but this reader. Only the types a history keeps are
// asked for: the list of targets, the password manager's hint, the URL list,
// one picture type and the text. All answers of one read share one time
// limit; a read that overruns it gives nothing. Text and pictures are taken
// up to a size (the owner's incremental transfers included).
struct X11ClipboardLimits {
    int timeLimitMs = 1000;
    qint64 maxTextBytes = 4 * 1024 * 1024;
    qint64 maxImageBytes = 64 * 1024 * 1024;
};

class X11ClipboardReader {
public:
    using Limits = X11ClipboardLimits;
    using Completion = std::function<void(std::optional<PasteboardSnapshot>)>;

    // Connects to `display` (the DISPLAY variable when empty) on first use.
    explicit X11ClipboardReader(QByteArray display = {}, Limits limits = Limits());
    // Stops a read under way at once; its completion is not called.
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    // Reads the clipboard as it is now; `done` runs once, on the reader's
    // thread.
    void read(Completion done);

private:
    struct Session;
    void run();

    QByteArray m_display;
    Limits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Completion> m_requests;
    bool m_closing = false;
    int m_wake[2] = {-1, -1}; // a pipe that ends a wait for the X server
    std::thread m_thread;
};
