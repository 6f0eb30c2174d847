#include "app/PanelMode.h"

#include "UI/AppController.h"
#include "UI/StatusItem.h"
#include "app/AppServices.h"
#include "app/QuitSignals.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Tessermoor_UIPlugin)

PanelMode::PanelMode()
    : m_services(std::make_unique<AppServices>(m_platform.services()))
{
    AppController::Stores stores;
    stores.engine = &m_services->engine();
    stores.chrome = &m_services->chrome();
    stores.preferences = &m_services->preferences();
    stores.clipboard = &m_services->clipboard();
    stores.tray = &m_services->tray();
    stores.cloud = &m_services->cloud();
    stores.inbox = &m_services->inbox();
    stores.hub = &m_services->hub();
    stores.relay = &m_services->relay();
    stores.plugins = &m_services->plugins();
    stores.nowPlaying = &m_services->nowPlaying();
    stores.sharing = &m_services->shareActions();
    stores.workspace = m_services->platform().workspace;
    m_controller = std::make_unique<AppController>(stores, m_platform.desktopWindows());
    m_controller->setTrayAvailable(&StatusItem::trayAvailable);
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

int PanelMode::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessermoor"));
    QApplication::setDesktopFileName(QStringLiteral("app.tessermoor.Tessermoor"));
    // Closing a menu or the last window is not the end of an accessory.
    QApplication::setQuitOnLastWindowClosed(false);
    PanelMode mode;
    if (!mode.start())
        return 1;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &mode, &PanelMode::stop);
    return QApplication::exec();
}

bool PanelMode::start()
{
    CloudShare::readEmbeddedSecret();
    m_signals = new QuitSignals([] { QCoreApplication::quit(); }, this);
    if (!m_controller->buildViews())
        return false;
    m_controller->subscribe();
    // Before any tap exists.
    m_guardian.start();
    m_services->start({.clipboard = true, .openOnFirstRun = true});
    m_controller->show();
    return true;
}

void PanelMode::stop()
{
    if (std::exchange(m_stopped, true))
        return;
    m_controller->stop();
    m_services->stop();
    // Every tap is gone now.
    m_guardian.dismiss();
}
