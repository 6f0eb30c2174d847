#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QSocketNotifier;

// Takes connections off a listening TCP socket that another object owns,
// from the event loop of the thread it was created on. Several acceptors on
// several threads may share one listening socket: whichever thread is free
// takes the next connection, so an answer never waits for a hand-over from
// one thread to another.
class ConnectionAcceptor : public QObject {
    Q_OBJECT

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

    explicit ConnectionAcceptor(qintptr listener, QObject* parent = nullptr);
    ~ConnectionAcceptor() override;

    // One waiting connection, without blocking. A connection that failed
    // before it was taken is skipped.
    Result accept();
    // Stops emitting ready for `delay`, then resumes (a shortage of
    // descriptors passes once some are closed).
    void pause(std::chrono::milliseconds delay);
    // Stops for good.
    void stop();

Q_SIGNALS:
    // Connections are waiting; emitted again on the next turn while any are left.
    void ready();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_listener;
    std::unique_ptr<QSocketNotifier> m_readable;
    QBasicTimer m_resume;
};
