#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A labelled serial queue: one worker thread runs submitted work in order.
// Destroying the queue finishes the work already submitted, then joins.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it. Called from the queue's own
    // thread it runs inline, so it can never deadlock on itself.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_work;
    bool m_closing = false;
    std::thread m_thread;
};
