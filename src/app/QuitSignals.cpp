/*
 * Turns SIGINT and SIGTERM into a callback on the event loop: the handler writes one byte into a
 * socket pair, and the notifier at the other end calls received().
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end of the self-pipe the signal handler wakes the event loop through.
int signalWriteFd = -1;

void handleSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteFd, &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    // Set before sigaction() installs the handler, so no signal finds it still at -1.
    signalWriteFd = fds[0];
    m_notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::received);
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void QuitSignals::received()
{
    char byte;
    // Takes the byte out: left unread, it would make the notifier fire again at once.
    [[maybe_unused]] const ssize_t read = ::read(int(m_notifier->socket()), &byte, 1);
    if (m_onSignal)
        m_onSignal();
}
