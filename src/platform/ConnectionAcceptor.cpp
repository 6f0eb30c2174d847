#include "platform/ConnectionAcceptor.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

ConnectionAcceptor::ConnectionAcceptor(qintptr listener, QObject* parent)
    : QObject(parent)
    , m_listener(int(listener))
    , m_readable(std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read))
{
    connect(m_readable.get(), &QSocketNotifier::activated, this, &ConnectionAcceptor::ready);
}

ConnectionAcceptor::~ConnectionAcceptor() = default;

ConnectionAcceptor::Result ConnectionAcceptor::accept()
{
    // A few connections that failed before they were taken are skipped; an
    // endless run of such errors must not hold the thread.
    for (int skipped = 0; skipped < 64; ++skipped) {
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0)
            return {Status::Accepted, descriptor};
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return {Status::NoneWaiting};
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return {Status::OutOfResources, -1, QString::fromLocal8Bit(std::strerror(errno))};
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EOPNOTSUPP:
        case EFAULT:
            return {Status::Broken, -1, QString::fromLocal8Bit(std::strerror(errno))};
        default:
            // Interrupted, or a connection reset or failed before it was
            // taken (Linux reports its network error here): the next one.
            continue;
        }
    }
    return {Status::NoneWaiting};
}

void ConnectionAcceptor::pause(std::chrono::milliseconds delay)
{
    m_readable->setEnabled(false);
    m_resume.start(int(delay.count()), this);
}

void ConnectionAcceptor::stop()
{
    m_resume.stop();
    m_readable->setEnabled(false);
}

void ConnectionAcceptor::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_resume.timerId())
        return;
    m_resume.stop();
    m_readable->setEnabled(true);
}
