#include "Foundation/WorkerPool.h"

#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct WorkerPool::Shared : std::enable_shared_from_this<Shared> {
    struct Job {
        std::function<void()> work;
        std::function<void(bool)> settle;
        bool settled = false;
        bool running = false;
    };

    QString label;
    int threads = 0;
    int spares = 0;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable clock;
    std::deque<std::shared_ptr<Job>> queue;
    std::multimap<Clock::time_point, std::shared_ptr<Job>> deadlines;
    int alive = 0; // worker threads
    int idle = 0;
    int stuck = 0; // running a job past its limit
    int settling = 0; // settle calls under way
    std::condition_variable settled;
    bool closing = false;

    // With the lock held, released around the call: settles `job` unless
    // the pool is closing, so a settle never outlives the pool's owner.
    void settleLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job, bool inTime)
    {
        if (closing)
            return;
        ++settling;
        lock.unlock();
        const Shared* outer = std::exchange(settlingPool, this);
        job->settle(inTime);
        settlingPool = outer;
        lock.lock();
        --settling;
        settled.notify_all();
    }

    // The pool whose settle this thread runs, if any.
    static thread_local const Shared* settlingPool;

    // With the lock held: a worker for queued work when every live one is
    // busy and fewer than `threads` are sound.
    void growLocked()
    {
        const bool wanted = !queue.empty() && idle == 0 && alive - stuck < threads;
        if (!wanted || alive >= threads + spares)
            return;
        ++alive;
        std::thread([self = shared_from_this()] { self->runWorker(); }).detach();
    }

    void name(const char* role) const
    {
        // Thread names hold 15 bytes.
        const QByteArray text = (label + QLatin1String(role)).toUtf8().right(15);
        pthread_setname_np(pthread_self(), text.constData());
    }

    void runWorker()
    {
        name("");
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            work.wait(lock, [this] { return closing || !queue.empty() || alive - stuck > threads; });
            --idle;
            if (closing || queue.empty()) {
                --alive;
                return;
            }
            const std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            if (job->settled)
                continue;
            job->running = true;
            lock.unlock();
            job->work();
            lock.lock();
            job->running = false;
            if (closing)
                continue;
            if (job->settled) {
                // Overran: the result is dropped, and this thread is sound again.
                --stuck;
                continue;
            }
            job->settled = true;
            settleLocked(lock, job, true);
            // Its deadline may hold the job a while yet; not what it captured.
            lock.unlock();
            job->work = nullptr;
            job->settle = nullptr;
            lock.lock();
        }
    }

    void runClock()
    {
        name("-clock");
        std::unique_lock lock(mutex);
        while (!closing) {
            if (deadlines.empty()) {
                clock.wait(lock);
                continue;
            }
            // Waited for, then looked at afresh: the map may change meanwhile.
            const Clock::time_point first = deadlines.begin()->first;
            if (Clock::now() < first) {
                clock.wait_until(lock, first);
                continue;
            }
            const auto next = deadlines.begin();
            const std::shared_ptr<Job> job = next->second;
            deadlines.erase(next);
            if (job->settled)
                continue;
            job->settled = true;
            if (job->running) {
                ++stuck;
                qCWarning(lcFoundation).noquote() << "A job of" << label << "overran its time limit; its result is dropped";
                growLocked();
            }
            settleLocked(lock, job, false);
        }
    }
};

thread_local const WorkerPool::Shared* WorkerPool::Shared::settlingPool = nullptr;

WorkerPool::WorkerPool(QString label, int threads, int spares)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->label = std::move(label);
    m_shared->threads = std::max(1, threads);
    m_shared->spares = std::max(0, spares);
    std::thread([shared = m_shared] { shared->runClock(); }).detach();
}

WorkerPool::~WorkerPool()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->closing = true;
    for (const auto& job : m_shared->queue)
        job->settled = true;
    m_shared->queue.clear();
    m_shared->deadlines.clear();
    m_shared->work.notify_all();
    m_shared->clock.notify_all();
    // Settle calls are short and may reach into the owner: they end first.
    // One on this very thread (a settle that ends its pool) is not waited for.
    const int own = Shared::settlingPool == m_shared.get() ? 1 : 0;
    m_shared->settled.wait(lock, [&] { return m_shared->settling <= own; });
}

int WorkerPool::stuck() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->stuck;
}

void WorkerPool::submit(Milliseconds limit, std::function<void()> work, std::function<void(bool)> settle)
{
    auto job = std::make_shared<Shared::Job>();
    job->work = std::move(work);
    job->settle = std::move(settle);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(job);
        const auto deadline = m_shared->deadlines.emplace(Clock::now() + limit, job);
        if (deadline == m_shared->deadlines.begin())
            m_shared->clock.notify_one();
        m_shared->growLocked();
    }
    m_shared->work.notify_one();
}

void WorkerPool::onMain(std::function<void()> work)
{
    if (QCoreApplication::instance())
        MainQueue::async(std::move(work));
}
