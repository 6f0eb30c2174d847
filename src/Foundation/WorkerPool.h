#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A few threads of our own for work that may block on the file system: a
// FIFO, a cover on a hung network mount, a huge document. Never Qt's shared
// pool, which Qt's painter splits its fills over: a stuck job there stops
// every repaint and the exit.
//
// Every job has a time limit, counted from when it is started. A job that
// overruns it is settled without a result, and one still queued then never
// runs; the thread stuck in it is written off and another takes its place,
// up to a cap. Destroying the pool drops what is queued and never waits for
// a running job: its thread ends when the job does, or with the process.
class WorkerPool {
public:
    using Milliseconds = std::chrono::milliseconds;

    // `threads` run at once; `spares` more may replace ones stuck past a
    // time limit.
    WorkerPool(QString label, int threads, int spares = 4);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` on a worker. `settle` runs exactly once, on the worker or
    // on the pool's clock thread: with work's result when it came in time,
    // with nothing when the limit passed first. Dropped if the pool ends.
    template <typename T>
    void start(Milliseconds limit, std::function<T()> work, std::function<void(std::optional<T>)> settle)
    {
        auto result = std::make_shared<std::optional<T>>();
        submit(
            limit, [work = std::move(work), result] { *result = work(); },
            [result, settle = std::move(settle)](bool inTime) {
                settle(inTime ? std::move(*result) : std::nullopt);
            });
    }

    // As start(), with `settle` on the main thread, and only while `context`
    // lives. Called on the main thread.
    template <typename T>
    void startFor(QObject* context, Milliseconds limit, std::function<T()> work,
                  std::function<void(std::optional<T>)> settle)
    {
        start<T>(limit, std::move(work),
                 [guard = QPointer<QObject>(context), settle = std::move(settle)](std::optional<T> result) {
                     onMain([guard, settle, result = std::move(result)]() mutable {
                         if (guard)
                             settle(std::move(result));
                     });
                 });
    }

    // Jobs overrun so far and still running; for tests and logs.
    int stuck() const;

private:
    struct Shared;
    void submit(Milliseconds limit, std::function<void()> work, std::function<void(bool inTime)> settle);
    static void onMain(std::function<void()> work);

    std::shared_ptr<Shared> m_shared;
};
