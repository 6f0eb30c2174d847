#include "platform/ConnectionAcceptor.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

ConnectionAcceptor::ConnectionAcceptor(SocketLoop& loop, qintptr listener, std::function<void()> ready)
    : Watcher(loop, int(listener))
    , m_ready(std::move(ready))
{
    setExclusive();
    watch(true, false);
}

ConnectionAcceptor::~ConnectionAcceptor() = default;

ConnectionAcceptor::Result ConnectionAcceptor::accept()
{
    // A few connections that failed before they were taken are skipped; an
    // endless run of such errors must not hold the thread.
    for (int skipped = 0; skipped < 64; ++skipped) {
        const int taken = ::accept4(descriptor(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (taken >= 0)
            return {Status::Accepted, taken};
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
    watch(false, false);
    startDeadline(delay);
}

void ConnectionAcceptor::stop()
{
    stopDeadline();
    watch(false, false);
}

void ConnectionAcceptor::socketReady(bool readable, bool)
{
    if (readable)
        m_ready();
}

void ConnectionAcceptor::deadlineReached()
{
    watch(true, false);
}
