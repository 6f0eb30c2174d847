/*
 * Callers append work to a deque under the mutex and signal the worker thread, which takes items
 * from the front one at a time. sync() is async() plus a promise to wait on.
 */
#include "Foundation/SerialQueue.h"

#include <future>
#include <pthread.h>

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_thread([this] { run(); })
{}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_ready.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_ready.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    // Waiting here on the worker itself would block the one thread able to run the work.
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    // Capturing by reference works because this frame waits until the work has run.
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run()
{
    // Thread names are limited to 15 bytes; keep the tail, the distinctive part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_closing || !m_work.empty(); });
            // Empty here implies closing; while items remain, the loop keeps draining them.
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs unlocked, so the work may itself call async().
        work();
    }
}
