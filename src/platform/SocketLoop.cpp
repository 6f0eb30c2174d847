/*
 * Runs one thread around epoll_wait. A turn applies changed watches, waits, calls the ready
 * watchers, then runs passed deadlines and posted tasks, and deletes discarded watchers last.
 * Watchers record their wishes in lists that belong to the loop's thread and need no lock. Tasks
 * from other threads go through a mutex, and an eventfd ends the wait for them.
 */
#include "platform/SocketLoop.h"

#include "Foundation/Logging.h"

#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int eventBatch = 64;
// The event data of the loop's own wake-up descriptor.
constexpr std::uint64_t wakeData = ~std::uint64_t(0);

std::uint64_t eventData(int descriptor, std::uint32_t generation)
{
    // Generation 2 on descriptor 5 gives 0x0000000200000005, which watcherOf takes apart again.
    // Only descriptor -1 could ever equal wakeData.
    return std::uint64_t(generation) << 32 | std::uint32_t(descriptor);
}

} // namespace

SocketLoop::Watcher::Watcher(SocketLoop& loop, int descriptor)
    : m_loop(loop)
    , m_descriptor(descriptor)
    , m_generation(++loop.m_generations)
{
    // At least doubles, so rising descriptors seldom cause a resize: descriptor 8 with 8 slots
    // gives max(9, 16) = 16.
    if (std::size_t(descriptor) >= loop.m_watchers.size())
        loop.m_watchers.resize(std::max<std::size_t>(std::size_t(descriptor) + 1, 2 * loop.m_watchers.size()));
    loop.m_watchers[std::size_t(descriptor)] = this;
}

SocketLoop::Watcher::~Watcher()
{
    // Does nothing after socketClosing. That matters once the socket is closed, because its number
    // may already belong to another socket.
    m_loop.forget(*this);
    stopDeadline();
    if (m_dirty)
        std::erase(m_loop.m_dirty, this);
    // A newer watcher may have taken the slot for the same descriptor; its entry must stay.
    if (m_loop.m_watchers[std::size_t(m_descriptor)] == this)
        m_loop.m_watchers[std::size_t(m_descriptor)] = nullptr;
}

// Changes made before the next wait are merged: switching from reading to writing and back leaves
// apply nothing to do.
void SocketLoop::Watcher::watch(bool readable, bool writable)
{
    const std::uint32_t wanted = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    if (wanted == m_wanted || m_discarded)
        return;
    m_wanted = wanted;
    if (!m_dirty) {
        m_dirty = true;
        m_loop.m_dirty.push_back(this);
    }
}

void SocketLoop::Watcher::startDeadline(std::chrono::milliseconds delay)
{
    stopDeadline();
    if (m_discarded)
        return;
    m_deadline = m_loop.m_deadlines.emplace(std::chrono::steady_clock::now() + delay, this);
    m_hasDeadline = true;
}

void SocketLoop::Watcher::stopDeadline()
{
    if (!m_hasDeadline)
        return;
    // Other deadlines coming and going do not invalidate a multimap iterator; m_hasDeadline tells
    // whether this one may be used.
    m_loop.m_deadlines.erase(m_deadline);
    m_hasDeadline = false;
}

void SocketLoop::Watcher::discard()
{
    // Queued twice, it would be deleted twice.
    if (m_discarded)
        return;
    // Events already taken this turn skip it; the watch itself ends when
    // it is deleted.
    stopDeadline();
    m_discarded = true;
    m_wanted = 0;
    m_loop.m_discarded.push_back(this);
}

void SocketLoop::Watcher::socketClosing()
{
    m_registered = 0;
}

SocketLoop::SocketLoop(const QString& threadName)
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wakeData;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
        // Out of descriptors, say: a loop that watches nothing and runs
        // what it is handed where it is handed.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcPlatform).noquote() << "cannot wait on sockets:" << m_error;
        for (int descriptor : {m_epoll, m_wake})
            if (descriptor >= 0)
                ::close(descriptor);
        m_epoll = m_wake = -1;
        return;
    }
    m_thread.reset(QThread::create([this] { loop(); }));
    m_thread->setObjectName(threadName);
    m_thread->start();
}

SocketLoop::~SocketLoop()
{
    if (!m_thread)
        return;
    // Set through a task, so that the flag is touched only on the loop's thread and a waiting loop
    // wakes to see it.
    post([this] { m_stopping = true; });
    m_thread->wait();
    ::close(m_wake);
    ::close(m_epoll);
}

void SocketLoop::post(std::function<void()> task)
{
    if (!m_thread)
        return task();
    const QMutexLocker lock(&m_postedLock);
    m_posted.push_back(std::move(task));
    // One signal serves all tasks posted until runPosted takes them and clears the flag under this
    // lock.
    if (std::exchange(m_woken, true))
        return;
    const std::uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void SocketLoop::run(const std::function<void()>& task)
{
    // Waiting here on the loop's own thread would block the thread that has to run the task.
    if (!m_thread || isCurrentThread())
        return task();
    QSemaphore done;
    post([&] {
        task();
        done.release();
    });
    done.acquire();
}

bool SocketLoop::isCurrentThread() const
{
    return m_thread && QThread::currentThread() == m_thread.get();
}

void SocketLoop::loop()
{
    epoll_event events[eventBatch];
    while (!m_stopping) {
        applyWanted();
        const int count = ::epoll_wait(m_epoll, events, eventBatch, nextTimeoutMs());
        // An interrupted wait leaves count at -1, so the event loop below is skipped and the turn
        // goes on with the deadlines.
        if (count < 0 && errno != EINTR)
            qFatal("a socket loop failed: %s", std::strerror(errno));
        bool woken = false;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == wakeData) {
                woken = true;
                continue;
            }
            Watcher* watcher = watcherOf(events[i].data.u64);
            // An earlier callback in this batch may have discarded it.
            if (!watcher || watcher->m_discarded)
                continue;
            const std::uint32_t got = events[i].events;
            // The kernel reports these unasked. They count as ready for whatever the watcher
            // wants, so one that wants only reading gets readable alone.
            const bool failed = got & (EPOLLERR | EPOLLHUP);
            const bool readable = (watcher->m_wanted & EPOLLIN) && (failed || (got & (EPOLLIN | EPOLLRDHUP)));
            const bool writable = (watcher->m_wanted & EPOLLOUT) && (failed || (got & EPOLLOUT));
            if (readable || writable)
                watcher->socketReady(readable, writable);
        }
        // After the sockets, so that a watcher whose data came in this turn can still stop or
        // restart its deadline.
        runDeadlines();
        if (woken)
            runPosted();
        buryDiscarded();
    }
    // Posted before the end: a blocking run() waits for them.
    runPosted();
    m_discarded.clear();
    for (Watcher* watcher : m_watchers)
        delete watcher;
}

void SocketLoop::runPosted()
{
    std::uint64_t count = 0;
    // Drained before the flag is cleared. The other way round, a post in between could have its
    // signal consumed here while its task stayed behind.
    while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::function<void()>> tasks;
    {
        const QMutexLocker lock(&m_postedLock);
        // Taken out whole so that tasks run without the lock and may post more; those signal again
        // and run in a later turn.
        tasks.swap(m_posted);
        m_woken = false;
    }
    for (const auto& task : tasks)
        task();
}

// The map is sorted by time, so the first entry is the nearest. Without deadlines -1 waits
// indefinitely; 1.2 ms left gives 2.
int SocketLoop::nextTimeoutMs() const
{
    if (m_deadlines.empty())
        return -1;
    const auto left = m_deadlines.begin()->first - std::chrono::steady_clock::now();
    if (left <= left.zero())
        return 0;
    // Rounded up: waking before the deadline would only wait again.
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void SocketLoop::runDeadlines()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Watcher* watcher = m_deadlines.begin()->second;
        // Removed before the call, since the callback may start a new deadline, and stopDeadline
        // must not erase this used iterator again.
        m_deadlines.erase(m_deadlines.begin());
        watcher->m_hasDeadline = false;
        watcher->deadlineReached();
    }
}

void SocketLoop::applyWanted()
{
    // A watcher's change may mark others.
    while (!m_dirty.empty()) {
        std::vector<Watcher*> dirty;
        dirty.swap(m_dirty);
        for (Watcher* watcher : dirty) {
            watcher->m_dirty = false;
            if (!watcher->m_discarded)
                apply(*watcher);
        }
    }
}

void SocketLoop::apply(Watcher& watcher)
{
    if (watcher.m_wanted == watcher.m_registered)
        return;
    // Removed rather than kept with no events: epoll would still report errors and hang-ups, and
    // the loop would wake for them over and over.
    if (watcher.m_wanted == 0)
        return forget(watcher);
    epoll_event event{};
    event.events = watcher.m_wanted;
    event.data.u64 = eventData(watcher.m_descriptor, watcher.m_generation);
    int operation = watcher.m_registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (watcher.m_exclusive) {
        // An exclusive watch can only be added.
        forget(watcher);
        event.events |= EPOLLEXCLUSIVE;
        operation = EPOLL_CTL_ADD;
    }
    if (::epoll_ctl(m_epoll, operation, watcher.m_descriptor, &event) != 0) {
        // Only a shortage of kernel memory or of watches gets here; the
        // watcher's deadline still ends its wait.
        qCWarning(lcPlatform) << "cannot watch a socket:" << std::strerror(errno);
        watcher.m_registered = 0;
        return;
    }
    watcher.m_registered = watcher.m_wanted;
}

void SocketLoop::forget(Watcher& watcher)
{
    if (!watcher.m_registered)
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, watcher.m_descriptor, nullptr);
    watcher.m_registered = 0;
}

SocketLoop::Watcher* SocketLoop::watcherOf(std::uint64_t eventData) const
{
    // A socket closed while a child process shared it stays watched until
    // the child lets go of it; its events find no watcher, or one of a
    // later generation.
    const std::size_t descriptor = std::uint32_t(eventData);
    Watcher* watcher = descriptor < m_watchers.size() ? m_watchers[descriptor] : nullptr;
    return watcher && watcher->m_generation == std::uint32_t(eventData >> 32) ? watcher : nullptr;
}

void SocketLoop::buryDiscarded()
{
    // A destructor may discard further watchers, so this repeats until none is left; the swap
    // keeps the list being walked unchanged.
    while (!m_discarded.empty()) {
        std::vector<Watcher*> discarded;
        discarded.swap(m_discarded);
        for (Watcher* watcher : discarded)
            delete watcher;
    }
}
