#pragma once

#include <QMutex>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QThread;

// A thread of its own that waits on many sockets at once and calls their
// watchers as they become readable or writable, or as their deadlines pass.
// Unlike a Qt event loop it keeps no object per socket beyond the watcher,
// and starting or stopping to watch a socket wakes no other thread, so a
// short connection costs only the system calls it needs.
//
// Everything but post() and run() happens on the loop's thread, from a
// watcher's callback, a deadline or a posted task.
class SocketLoop {
public:
    // Something the loop watches: one socket (it does not own it), what is
    // wanted of it and at most one deadline. Created and destroyed on the
    // loop's thread; discard() rather than delete from inside the loop, so
    // that events already taken for it this turn find it still there.
    class Watcher {
    public:
        Watcher(SocketLoop& loop, int descriptor);
        virtual ~Watcher();
        Watcher(const Watcher&) = delete;
        Watcher& operator=(const Watcher&) = delete;

        SocketLoop& loop() const { return m_loop; }
        int descriptor() const { return m_descriptor; }

        // What to be told about; takes effect before the loop waits again.
        void watch(bool readable, bool writable);
        // Of several loops watching one listening socket, only one is woken
        // for each connection. Call before watching.
        void setExclusive() { m_exclusive = true; }
        // deadlineReached is called once `delay` has passed, unless the
        // deadline is started again or stopped before.
        void startDeadline(std::chrono::milliseconds delay);
        void stopDeadline();
        // Stops calling the watcher now and deletes it once the loop's turn is over.
        void discard();
        bool isDiscarded() const { return m_discarded; }

    protected:
        // For the destructor of a watcher that owns its socket, before it
        // closes it: closing ends the watch, so the kernel need not be told.
        void socketClosing();
        // `readable` also when the peer finished or the socket failed, so
        // that reading finds out; `writable` likewise.
        virtual void socketReady(bool readable, bool writable) = 0;
        virtual void deadlineReached() {}

    private:
        friend class SocketLoop;
        using Deadlines = std::multimap<std::chrono::steady_clock::time_point, Watcher*>;

        SocketLoop& m_loop;
        const int m_descriptor;
        std::uint32_t m_wanted = 0; // epoll events asked for
        std::uint32_t m_registered = 0; // what the kernel has; 0: not registered
        bool m_exclusive = false;
        bool m_dirty = false;
        bool m_discarded = false;
        bool m_hasDeadline = false;
        Deadlines::iterator m_deadline;
        // Tells this watcher's events from those of an earlier socket with
        // the same number, still watched while a child process shares it.
        std::uint32_t m_generation = 0;
    };

    // Starts the thread, named `threadName`. When the system cannot give
    // it what it waits with, it starts none, and tasks run where they are
    // posted; see error().
    explicit SocketLoop(const QString& threadName);
    // Ends the thread; the watchers still alive are deleted on it first.
    ~SocketLoop();
    SocketLoop(const SocketLoop&) = delete;
    SocketLoop& operator=(const SocketLoop&) = delete;

    // Any thread: runs `task` on the loop's thread, soon.
    void post(std::function<void()> task);
    // Any thread but the loop's: runs `task` on the loop's thread and
    // returns once it has run.
    void run(const std::function<void()>& task);
    bool isCurrentThread() const;
    // The system's text for why the loop cannot watch sockets; empty
    // when it can.
    const QString& error() const { return m_error; }

private:
    void loop();
    void runPosted();
    int nextTimeoutMs() const;
    void runDeadlines();
    void applyWanted();
    void apply(Watcher& watcher);
    void forget(Watcher& watcher);
    Watcher* watcherOf(std::uint64_t eventData) const;
    void buryDiscarded();

    int m_epoll = -1;
    int m_wake = -1; // eventfd: posted tasks wait
    std::unique_ptr<QThread> m_thread; // none when the loop cannot watch
    QString m_error;
    bool m_stopping = false; // loop's thread

    QMutex m_postedLock;
    std::vector<std::function<void()>> m_posted;
    bool m_woken = false; // guarded by m_postedLock: m_wake is signalled

    // Loop's thread only.
    std::vector<Watcher*> m_watchers; // every live one, by descriptor
    std::uint32_t m_generations = 0;
    std::vector<Watcher*> m_dirty;
    std::vector<Watcher*> m_discarded;
    Watcher::Deadlines m_deadlines;
};
