// SocketLoop and StreamSocket on socket pairs: tasks posted from other
// threads, deadlines, watchers discarded while their events wait, a socket
// closed while another descriptor still shares it, and a loop made when
// the process has no descriptor left.
#include "platform/SocketLoop.h"
#include "platform/StreamSocket.h"
#include "support/TestMain.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

// What the watchers below saw, in order; filled on the loop's thread.
class Journal {
public:
    void add(const QString& entry)
    {
        const QMutexLocker lock(&m_lock);
        m_entries.append(entry);
    }
    QStringList entries() const
    {
        const QMutexLocker lock(&m_lock);
        return m_entries;
    }

private:
    mutable QMutex m_lock;
    QStringList m_entries;
};

// Writes "<name>:<bytes read>" for every readyRead, even one that finds nothing.
class Recorder : public StreamSocket {
public:
    Recorder(SocketLoop& loop, int descriptor, QString name, Journal& journal)
        : StreamSocket(loop, descriptor)
        , m_name(std::move(name))
        , m_journal(journal)
    {
        setReading(true);
    }

    Recorder* other = nullptr; // discarded on this one's first event

protected:
    void readyRead() override
    {
        char buffer[64];
        const qsizetype got = read(buffer, sizeof buffer);
        m_journal.add(m_name + QLatin1Char(':') + QString::fromLatin1(buffer, got));
        if (other)
            std::exchange(other, nullptr)->discard();
    }
    void bytesWritten(qint64) override {}
    void broken() override { discard(); }

private:
    QString m_name;
    Journal& m_journal;
};

// A watcher of a descriptor it does not own, for deadlines alone.
class Timed : public SocketLoop::Watcher {
public:
    Timed(SocketLoop& loop, int descriptor, QString name, Journal& journal)
        : Watcher(loop, descriptor)
        , m_name(std::move(name))
        , m_journal(journal)
    {}

protected:
    void socketReady(bool, bool) override {}
    void deadlineReached() override { m_journal.add(m_name); }

private:
    QString m_name;
    Journal& m_journal;
};

std::pair<int, int> socketPair()
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return {-1, -1};
    return {ends[0], ends[1]};
}

} // namespace

class SocketLoopTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tasksRunOnTheLoopsThread()
    {
        SocketLoop loop(QStringLiteral("test.loop"));
        std::atomic<QThread*> posted = nullptr;
        loop.post([&] { posted = QThread::currentThread(); });
        QThread* ran = nullptr;
        bool current = false;
        // Returns only once the task has run; posted tasks run in order.
        loop.run([&] {
            ran = QThread::currentThread();
            current = loop.isCurrentThread();
        });
        QVERIFY(ran && ran != QThread::currentThread());
        QVERIFY(current);
        QCOMPARE(posted.load(), ran);
        QCOMPARE(ran->objectName(), QStringLiteral("test.loop"));
        QVERIFY(!loop.isCurrentThread());
    }

    void deadlinesPassInOrderAndCanBeMovedOrStopped()
    {
        Journal journal; // outlives the loop's thread
        SocketLoop loop(QStringLiteral("test.loop"));
        const auto [one, two] = socketPair();
        const auto [three, four] = socketPair();
        QVERIFY(one >= 0 && three >= 0);
        loop.run([&] {
            auto* late = new Timed(loop, one, QStringLiteral("late"), journal);
            auto* stopped = new Timed(loop, two, QStringLiteral("stopped"), journal);
            auto* moved = new Timed(loop, three, QStringLiteral("moved"), journal);
            auto* early = new Timed(loop, four, QStringLiteral("early"), journal);
            late->startDeadline(std::chrono::milliseconds(150));
            stopped->startDeadline(std::chrono::milliseconds(10));
            moved->startDeadline(std::chrono::milliseconds(20));
            early->startDeadline(std::chrono::milliseconds(50));
            stopped->stopDeadline();
            moved->startDeadline(std::chrono::milliseconds(100));
        });
        QTRY_COMPARE(journal.entries().size(), 3);
        QTest::qWait(100);
        QCOMPARE(journal.entries(),
                 (QStringList{QStringLiteral("early"), QStringLiteral("moved"), QStringLiteral("late")}));
        for (int descriptor : {one, two, three, four})
            ::close(descriptor);
    }

    void aWatcherDiscardedWhileItsEventWaitsIsNotCalled()
    {
        Journal journal; // outlives the loop's thread
        SocketLoop loop(QStringLiteral("test.loop"));
        const auto [first, firstPeer] = socketPair();
        const auto [second, secondPeer] = socketPair();
        QVERIFY(first >= 0 && second >= 0);
        // Both are readable before they are watched, so one wait reports both.
        QCOMPARE(::write(firstPeer, "a", 1), 1);
        QCOMPARE(::write(secondPeer, "b", 1), 1);
        loop.run([&] {
            auto* a = new Recorder(loop, first, QStringLiteral("a"), journal);
            auto* b = new Recorder(loop, second, QStringLiteral("b"), journal);
            a->other = b;
            b->other = a;
        });
        QTRY_COMPARE(journal.entries().size(), 1);
        QTest::qWait(100);
        QCOMPARE(journal.entries().size(), 1);
        ::close(firstPeer);
        ::close(secondPeer);
    }

    void aClosedSocketStillSharedReachesNoLaterWatcher()
    {
        Journal journal; // outlives the loop's thread
        SocketLoop loop(QStringLiteral("test.loop"));
        const auto [old, oldPeer] = socketPair();
        QVERIFY(old >= 0);
        // Another descriptor for the same socket, as a child process holds
        // until it starts its program: closing `old` leaves it watched.
        const int shared = ::dup(old);
        QVERIFY(shared >= 0);
        Recorder* first = nullptr;
        loop.run([&] { first = new Recorder(loop, old, QStringLiteral("first"), journal); });
        QCOMPARE(::write(oldPeer, "x", 1), 1);
        QTRY_COMPARE(journal.entries(), QStringList{QStringLiteral("first:x")});
        loop.run([&] { delete first; }); // closes `old`

        // A new socket under the number `old` had.
        const auto [fresh, freshPeer] = socketPair();
        QVERIFY(fresh >= 0);
        if (fresh != old) {
            QCOMPARE(::dup2(fresh, old), old);
            ::close(fresh);
        }
        loop.run([&] { new Recorder(loop, old, QStringLiteral("second"), journal); });

        // Bytes for the old socket wake the loop, but reach no watcher.
        QCOMPARE(::write(oldPeer, "y", 1), 1);
        QTest::qWait(100);
        QCOMPARE(journal.entries(), QStringList{QStringLiteral("first:x")});
        QCOMPARE(::write(freshPeer, "z", 1), 1);
        QTRY_COMPARE(journal.entries().size(), 2);
        QTest::qWait(50);
        QCOMPARE(journal.entries(), (QStringList{QStringLiteral("first:x"), QStringLiteral("second:z")}));
        ::close(shared);
        ::close(oldPeer);
        ::close(freshPeer);
    }

    void withoutDescriptorsTasksRunWhereTheyArePosted()
    {
        // UndefinedBehaviorSanitizer opens a pipe the first time it checks a
        // type; it meets QDebug's stream here, while descriptors are free.
        QString text;
        QDebug(&text) << 1;

        // Every free descriptor number below a tight limit is taken.
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int probe = ::dup(0);
        QVERIFY(probe >= 0);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(probe) + 1;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<int> fillers{probe};
        for (int fd; (fd = ::dup(0)) >= 0;)
            fillers.push_back(fd);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot wait on sockets: ")));
        auto loop = std::make_unique<SocketLoop>(QStringLiteral("test.loop"));
        for (int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);

        QVERIFY(!loop->error().isEmpty());
        QVERIFY(!loop->isCurrentThread());
        QThread* posted = nullptr;
        loop->post([&] { posted = QThread::currentThread(); });
        QCOMPARE(posted, QThread::currentThread());
        QThread* ran = nullptr;
        loop->run([&] { ran = QThread::currentThread(); });
        QCOMPARE(ran, QThread::currentThread());
        loop.reset(); // ends without a thread to wait for

        // With descriptors again, a new loop has its thread.
        SocketLoop working(QStringLiteral("test.loop"));
        QVERIFY(working.error().isEmpty());
        working.run([&] { ran = QThread::currentThread(); });
        QVERIFY(ran != QThread::currentThread());
    }
};

TESSERMOOR_TEST_MAIN(SocketLoopTests)
#include "SocketLoopTests.moc"
