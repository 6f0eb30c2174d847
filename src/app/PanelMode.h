#pragma once

#include "app/CrashGuardian.h"
#include "app/LinuxPlatform.h"
#include "platform/InstanceChannel.h"

#include <QObject>

#include <memory>

class AppController;
class AppServices;
class QuitSignals;

// `tessermoor` on a desktop: the island's window and every service under a
// QApplication (the tray icon and the menus need widgets), until "Quit
// Tessermoor", SIGINT or SIGTERM. Start-up builds the views and their
// subscriptions, shows the island and starts the services once its first
// frame is out; stopping ends the animation first and the services after,
// so every application is heard normally again before the process exits. A
// crash guardian, started before the services and dismissed after them,
// does the same if the process dies.
class PanelMode : public QObject {
    Q_OBJECT

public:
    PanelMode();
    ~PanelMode() override;

    // Creates the application object and, when no other instance runs,
    // starts the island, does `command` (see InstanceRequests) and runs the
    // event loop; otherwise hands `command` to the running instance. Returns
    // the exit status.
    static int run(int argc, char** argv, const InstanceChannel::Command& command);

    // False when the island's views do not load.
    bool start();
    void stop();
    // A request from a later start: nothing when done, otherwise why not.
    std::optional<QString> handle(const InstanceChannel::Command& command);

private:
    void startServicesWhenShown();
    void startServices();

    CrashGuardian m_guardian;
    LinuxPlatform m_platform;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppController> m_controller;
    QuitSignals* m_signals = nullptr;
    QMetaObject::Connection m_firstFrame;
    bool m_servicesStarted = false;
    bool m_stopped = false;
};
