#include "app/HeadlessMode.h"

#include "Audio/MixerEngine.h"
#include "Hub/CloudShare.h"
#include "Hub/CompanionRelay.h"
#include "Hub/LocalHub.h"
#include "Notifications/NotchInboxStore.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int exitGraceMs = 500;

// The write end of the self-pipe the signal handler wakes the event loop through.
int signalWriteFd = -1;

void handleSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteFd, &byte, 1);
}

} // namespace

HeadlessMode::HeadlessMode() = default;

HeadlessMode::~HeadlessMode()
{
    stop();
}

int HeadlessMode::run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessermoor"));
    HeadlessMode mode;
    mode.watchSignals();
    mode.start();
    return QCoreApplication::exec();
}

void HeadlessMode::start()
{
    CloudShare::readEmbeddedSecret();
    NotchInboxStore& inbox = NotchInboxStore::shared();
    inbox.start();
    started(QStringLiteral("alerts inbox"), inbox.filePath());

    m_engine = std::make_unique<MixerEngine>(MixerEngine::Dependencies::system());
    m_engine->start();
    started(QStringLiteral("mixer engine"),
            QStringLiteral("output \"%1\", %2 applications").arg(m_engine->outputName()).arg(m_engine->apps().size()),
            [this] { m_engine->stop(); });

    // The phone page's address carries the hub's pairing key.
    LocalHub& hub = LocalHub::shared();
    hub.attach(m_engine.get());
    connect(&hub, &LocalHub::baseURLChanged, this, [&hub] {
        if (const auto address = hub.phoneURL())
            std::printf("Phone control: %s\n", qPrintable(*address));
        std::fflush(stdout);
    });
    hub.start();
    started(QStringLiteral("local hub"), QStringLiteral("preferred port %1").arg(LocalHub::preferredPort),
            [&hub] { hub.stop(); });

    // The relay runs only on a build or setup that has an upload secret.
    if (!CloudShare::shared().uploadSecret().isEmpty()) {
        CompanionRelay& relay = CompanionRelay::shared();
        relay.setEngine(m_engine.get());
        connect(&relay, &CompanionRelay::publicURLChanged, this, [&relay] {
            if (relay.publicURL())
                std::printf("Companion: %s\n", qPrintable(relay.publicURL()->toString()));
            std::fflush(stdout);
        });
        connect(&relay, &CompanionRelay::lastErrorChanged, this, [&relay] {
            if (relay.lastError())
                std::fprintf(stderr, "companion relay: %s\n", qPrintable(*relay.lastError()));
        });
        relay.start();
        started(QStringLiteral("companion relay"), CloudShare::shared().baseURL().toString(QUrl::RemoveUserInfo),
                [&relay] { relay.stop(); });
    }
}

void HeadlessMode::stop()
{
    while (!m_services.empty()) {
        Service service = std::move(m_services.back());
        m_services.pop_back();
        if (service.stop)
            service.stop();
        std::printf("stopped %s\n", qPrintable(service.name));
    }
    std::fflush(stdout);
}

void HeadlessMode::started(const QString& name, const QString& detail, std::function<void()> stopService)
{
    m_services.push_back({name, std::move(stopService)});
    std::printf("started %s: %s\n", qPrintable(name), qPrintable(detail));
    std::fflush(stdout);
}

void HeadlessMode::watchSignals()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    signalWriteFd = fds[0];
    m_signalNotifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &HeadlessMode::onSignal);
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void HeadlessMode::onSignal()
{
    char byte;
    [[maybe_unused]] const ssize_t read = ::read(int(m_signalNotifier->socket()), &byte, 1);
    stop();
    // Stopping queues last requests (the relay's session delete); give the
    // event loop a moment to send them before it ends.
    QTimer::singleShot(exitGraceMs, qApp, [] { QCoreApplication::exit(0); });
}
