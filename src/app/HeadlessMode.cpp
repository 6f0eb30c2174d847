#include "app/HeadlessMode.h"

#include "app/AppServices.h"
#include "app/QuitSignals.h"
#include "platform/linux/SessionBusInstance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int exitGraceMs = 500;

} // namespace

HeadlessMode::HeadlessMode()
    : m_services(std::make_unique<AppServices>(m_platform.services()))
{}

HeadlessMode::~HeadlessMode()
{
    stop();
    // The stores go before the platform services they use.
    m_services.reset();
}

int HeadlessMode::run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessermoor"));
    // Owning the name tells a shortcut's --toggle or --open that there is
    // no island here, rather than starting a second instance. Two programs
    // driving one sound server's streams would undo each other's levels, so
    // a later one leaves; without a session bus there is no telling, and it
    // runs.
    SessionBusInstance instance;
    const auto claim = instance.claim([](const InstanceChannel::Command&) -> std::optional<QString> {
        return QStringLiteral("the running tessermoor is headless: it has no island to open or close");
    });
    if (claim == InstanceChannel::Claim::Elsewhere) {
        std::fputs("tessermoor: another tessermoor already runs in this session and sets its applications' "
                   "levels; this one exits rather than undo them\n",
                   stderr);
        return 1;
    }
    HeadlessMode mode;
    mode.watchSignals();
    mode.start();
    return QCoreApplication::exec();
}

void HeadlessMode::start()
{
    CloudShare::readEmbeddedSecret();
    const auto started = [](const QString& name, const QString& detail) {
        std::printf("started %s: %s\n", qPrintable(name), qPrintable(detail));
        std::fflush(stdout);
    };
    // Started before any stream is changed and dismissed once every one is restored.
    if (m_guardian.start())
        started(QStringLiteral("crash guardian"), QStringLiteral("process %1").arg(m_guardian.helperPid()));

    // The phone page's address carries the hub's pairing key.
    LocalHub& hub = m_services->hub();
    connect(&hub, &LocalHub::baseURLChanged, this, [&hub] {
        if (const auto address = hub.phoneURL())
            std::printf("Phone control: %s\n", qPrintable(*address));
        std::fflush(stdout);
    });
    CompanionRelay& relay = m_services->relay();
    connect(&relay, &CompanionRelay::publicURLChanged, this, [&relay] {
        if (relay.publicURL())
            std::printf("Companion: %s\n", qPrintable(relay.publicURL()->toString()));
        std::fflush(stdout);
    });
    connect(&relay, &CompanionRelay::lastErrorChanged, this, [&relay] {
        if (relay.lastError())
            std::fprintf(stderr, "companion relay: %s\n", qPrintable(*relay.lastError()));
    });

    // No display: nothing to poll the clipboard of, no island to open.
    m_services->start({.clipboard = false, .openOnFirstRun = false}, started);
    // No companion view to start the relay from either, so it runs at once
    // on a build or setup that has an upload secret.
    m_services->startRelay(started);
}

void HeadlessMode::stop()
{
    m_services->stop([](const QString& name, const QString&) { std::printf("stopped %s\n", qPrintable(name)); });
    if (m_guardian.dismiss())
        std::printf("stopped crash guardian\n");
    std::fflush(stdout);
}

void HeadlessMode::watchSignals()
{
    m_signals = new QuitSignals([this] { onSignal(); }, this);
}

void HeadlessMode::onSignal()
{
    const bool relaySession = m_services->relay().sessionID().has_value();
    stop();
    // Stopping a relay session queues its delete; give the event loop a
    // moment to send it before it ends. Without one there is nothing to wait for.
    QTimer::singleShot(relaySession ? exitGraceMs : 0, qApp, [] { QCoreApplication::exit(0); });
}
