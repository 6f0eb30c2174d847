#include "app/PanelMode.h"

#include "UI/AppController.h"
#include "UI/IslandPanel.h"
#include "app/AppServices.h"
#include "app/InstanceRequests.h"
#include "app/QuitSignals.h"
#include "app/StartupClock.h"
#include "platform/linux/IconThemeFallback.h"
#include "platform/linux/SessionBusInstance.h"

#include <QApplication>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// How long the services wait for the island's first frame at most.
constexpr int firstFrameTimeoutMs = 500;

} // namespace

Q_IMPORT_QML_PLUGIN(Tessermoor_UIPlugin)

PanelMode::PanelMode()
    : m_services(std::make_unique<AppServices>(m_platform.services()))
{
    AppController::Stores stores;
    stores.engine = &m_services->engine();
    stores.chrome = &m_services->chrome();
    stores.login = &m_services->login();
    stores.preferences = &m_services->preferences();
    stores.clipboard = &m_services->clipboard();
    stores.fileTray = &m_services->fileTray();
    stores.cloud = &m_services->cloud();
    stores.inbox = &m_services->inbox();
    stores.hub = &m_services->hub();
    stores.relay = &m_services->relay();
    stores.plugins = &m_services->plugins();
    stores.nowPlaying = &m_services->nowPlaying();
    stores.sharing = &m_services->shareActions();
    stores.workspace = m_services->platform().workspace;
    m_controller = std::make_unique<AppController>(stores, m_platform.desktopWindows());
    m_controller->setSystemTray(&m_platform.systemTray());
    connect(m_controller.get(), &AppController::quitRequested, qApp, &QCoreApplication::quit);
}

PanelMode::~PanelMode()
{
    stop();
    // The window goes before the stores it shows, the stores before the
    // platform services they use.
    m_controller.reset();
    m_services.reset();
}

int PanelMode::run(int argc, char** argv, const InstanceChannel::Command& command)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessermoor"));
    QApplication::setDesktopFileName(QStringLiteral("app.tessermoor.Tessermoor"));
    // Closing a menu or the last window is not the end of an accessory.
    QApplication::setQuitOnLastWindowClosed(false);
    StartupClock::mark("application object");
    IconThemeFallback::apply();
    // Claimed before anything starts, so a second start costs nothing.
    PanelMode* running = nullptr;
    // Requests that come while the island is still being built wait for it.
    std::vector<InstanceChannel::Command> early;
    SessionBusInstance instance;
    const auto claim = instance.claim([&](const InstanceChannel::Command& request) -> std::optional<QString> {
        if (running)
            return running->handle(request);
        early.push_back(request);
        return std::nullopt;
    });
    StartupClock::mark("instance claimed");
    if (claim == InstanceChannel::Claim::Elsewhere)
        return InstanceRequests::forward(instance, command);
    if (claim == InstanceChannel::Claim::Unavailable)
        std::fputs("tessermoor: no session bus; later starts will not find this one\n", stderr);
    PanelMode mode;
    StartupClock::mark("services and controller made");
    if (!mode.start())
        return 1;
    running = &mode;
    // Started by the request itself: the island it asks for opens.
    if (command.action == InstanceRequests::toggle)
        mode.handle({InstanceRequests::show, {}});
    else if (command.action != InstanceRequests::show)
        mode.handle(command);
    for (const InstanceChannel::Command& request : std::exchange(early, {}))
        mode.handle(request);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &mode, &PanelMode::stop);
    return QApplication::exec();
}

bool PanelMode::start()
{
    CloudShare::readEmbeddedSecret();
    m_signals = new QuitSignals([] { QCoreApplication::quit(); }, this);
    if (!m_controller->buildViews())
        return false;
    StartupClock::mark("views built");
    m_controller->subscribe();
    // The very first start shows the island open.
    m_services->openOnFirstRun();
    m_controller->show();
    StartupClock::mark("shown");
    startServicesWhenShown();
    return true;
}

// The collapsed island needs none of the services to show, so they start
// once its first frame is out: the window appears without waiting for the
// sound server, the bus, the hub or the files the stores read. An island
// that is not visible (under a tray icon) starts them on the next turn of
// the event loop; a first frame that is late holds them up no longer than
// firstFrameTimeoutMs.
void PanelMode::startServicesWhenShown()
{
    const auto startOnce = [this] {
        disconnect(m_firstFrame);
        if (m_servicesStarted || m_stopped)
            return;
        m_servicesStarted = true;
        startServices();
    };
    if (!m_controller->panel().isVisible()) {
        QTimer::singleShot(0, this, startOnce);
        return;
    }
    // The render loop may report frames from its own thread: the services
    // start on the main thread after the frame.
    auto swapped = std::make_shared<std::atomic<bool>>(false);
    m_firstFrame = connect(
        &m_controller->panel(), &QQuickWindow::frameSwapped, this,
        [this, swapped, startOnce] {
            if (swapped->exchange(true))
                return;
            StartupClock::mark("first frame");
            QMetaObject::invokeMethod(this, startOnce, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QTimer::singleShot(firstFrameTimeoutMs, this, startOnce);
}

void PanelMode::startServices()
{
    // Before any stream is changed.
    m_guardian.start();
    StartupClock::mark("crash guardian");
    m_services->start({.clipboard = true, .openOnFirstRun = true},
                      [](const QString& service, const QString&) { StartupClock::mark(qPrintable(service)); });
}

std::optional<QString> PanelMode::handle(const InstanceChannel::Command& command)
{
    if (command.action == InstanceRequests::show)
        m_controller->open();
    else if (command.action == InstanceRequests::toggle)
        m_controller->toggle();
    else if (command.action != InstanceRequests::open)
        return QStringLiteral("unknown request '%1'").arg(command.action);
    else if (const auto module = IslandModules::fromRaw(command.argument))
        m_controller->open(*module);
    else
        return QStringLiteral("no module '%1'").arg(command.argument);
    return std::nullopt;
}

void PanelMode::stop()
{
    if (std::exchange(m_stopped, true))
        return;
    m_controller->stop();
    m_services->stop();
    // Every stream is back at its normal level now.
    m_guardian.dismiss();
}
