#pragma once

#include "platform/SocketLoop.h"

#include <QString>

#include <chrono>
#include <functional>

// Takes connections off a listening TCP socket that another object owns,
// on the SocketLoop it was created on. Several acceptors on several loops
// may share one listening socket: one loop that is free is woken for each
// connection and takes it, so an answer never waits for a hand-over from
// one thread to another.
class ConnectionAcceptor : public SocketLoop::Watcher {
public:
    enum class Status {
        Accepted,
        NoneWaiting,
        // Out of descriptors or memory for now; the listener is sound.
        OutOfResources,
        // The listening socket itself failed; nothing more will come.
        Broken,
    };
    struct Result {
        Status status = Status::NoneWaiting;
        qintptr descriptor = -1; // when accepted: non-blocking, closed on exec
        QString error = {}; // the system's text for a failure
    };

    // `ready` is called, on the loop's thread, while connections are waiting.
    ConnectionAcceptor(SocketLoop& loop, qintptr listener, std::function<void()> ready);
    ~ConnectionAcceptor() override;

    // One waiting connection, without blocking. A connection that failed
    // before it was taken is skipped.
    Result accept();
    // Stops calling ready for `delay`, then resumes (a shortage of
    // descriptors passes once some are closed).
    void pause(std::chrono::milliseconds delay);
    // Stops for good.
    void stop();

private:
    void socketReady(bool readable, bool writable) override;
    void deadlineReached() override;

    std::function<void()> m_ready;
};
