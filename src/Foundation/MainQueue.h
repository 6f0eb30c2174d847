#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>

// The main queue is the Qt event loop of the main thread. Work bound to a
// context object is dropped if that object is destroyed before it runs,
// which is how callbacks hold their owner weakly.
namespace MainQueue {

inline void async(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

inline void async(std::function<void()> work)
{
    async(QCoreApplication::instance(), std::move(work));
}

// Debug builds stop at once when main-thread-only code is called from
// another thread; release builds check nothing.
inline void assertMainThread()
{
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "MainQueue",
               "called off the main thread");
}

inline void after(int milliseconds, QObject* context, std::function<void()> work)
{
    QTimer::singleShot(milliseconds, context, std::move(work));
}

} // namespace MainQueue
