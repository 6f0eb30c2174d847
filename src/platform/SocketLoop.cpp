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

} // namespace

SocketLoop::Watcher::Watcher(SocketLoop& loop, int descriptor)
    : m_loop(loop)
    , m_descriptor(descriptor)
{
    m_index = loop.m_watchers.size();
    loop.m_watchers.push_back(this);
}

SocketLoop::Watcher::~Watcher()
{
    m_loop.forget(*this);
    stopDeadline();
    if (m_dirty)
        std::erase(m_loop.m_dirty, this);
    Watcher* last = m_loop.m_watchers.back();
    last->m_index = m_index;
    m_loop.m_watchers[m_index] = last;
    m_loop.m_watchers.pop_back();
}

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
    m_loop.m_deadlines.erase(m_deadline);
    m_hasDeadline = false;
}

void SocketLoop::Watcher::discard()
{
    if (m_discarded)
        return;
    stopWatching();
    m_discarded = true;
    m_loop.m_discarded.push_back(this);
}

void SocketLoop::Watcher::stopWatching()
{
    // Told to the kernel at once: the socket may be closed next, and a
    // child process that shares it a while would keep it watched.
    m_loop.forget(*this);
    stopDeadline();
    m_wanted = 0;
}

SocketLoop::SocketLoop(const QString& threadName)
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll < 0 || m_wake < 0)
        qFatal("cannot create a socket loop: %s", std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    m_thread.reset(QThread::create([this] { loop(); }));
    m_thread->setObjectName(threadName);
    m_thread->start();
}

SocketLoop::~SocketLoop()
{
    post([this] { m_stopping = true; });
    m_thread->wait();
    ::close(m_wake);
    ::close(m_epoll);
}

void SocketLoop::post(std::function<void()> task)
{
    const QMutexLocker lock(&m_postedLock);
    m_posted.push_back(std::move(task));
    if (std::exchange(m_woken, true))
        return;
    const std::uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void SocketLoop::run(const std::function<void()>& task)
{
    if (isCurrentThread())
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
    return QThread::currentThread() == m_thread.get();
}

void SocketLoop::loop()
{
    epoll_event events[eventBatch];
    while (!m_stopping) {
        applyWanted();
        const int count = ::epoll_wait(m_epoll, events, eventBatch, nextTimeoutMs());
        if (count < 0 && errno != EINTR)
            qFatal("a socket loop failed: %s", std::strerror(errno));
        bool woken = false;
        for (int i = 0; i < count; ++i) {
            auto* watcher = static_cast<Watcher*>(events[i].data.ptr);
            if (!watcher) {
                woken = true;
                continue;
            }
            if (watcher->m_discarded)
                continue;
            const std::uint32_t got = events[i].events;
            const bool failed = got & (EPOLLERR | EPOLLHUP);
            const bool readable = (watcher->m_wanted & EPOLLIN) && (failed || (got & (EPOLLIN | EPOLLRDHUP)));
            const bool writable = (watcher->m_wanted & EPOLLOUT) && (failed || (got & EPOLLOUT));
            if (readable || writable)
                watcher->socketReady(readable, writable);
        }
        runDeadlines();
        if (woken)
            runPosted();
        buryDiscarded();
    }
    // Posted before the end: a blocking run() waits for them.
    runPosted();
    while (!m_watchers.empty())
        delete m_watchers.back();
    m_discarded.clear();
}

void SocketLoop::runPosted()
{
    std::uint64_t count = 0;
    while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::function<void()>> tasks;
    {
        const QMutexLocker lock(&m_postedLock);
        tasks.swap(m_posted);
        m_woken = false;
    }
    for (const auto& task : tasks)
        task();
}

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
    if (watcher.m_wanted == 0)
        return forget(watcher);
    epoll_event event{};
    event.events = watcher.m_wanted;
    event.data.ptr = &watcher;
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

void SocketLoop::buryDiscarded()
{
    while (!m_discarded.empty()) {
        std::vector<Watcher*> discarded;
        discarded.swap(m_discarded);
        for (Watcher* watcher : discarded)
            delete watcher;
    }
}
