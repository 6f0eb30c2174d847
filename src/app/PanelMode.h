#pragma once

#include "app/CrashGuardian.h"
#include "app/LinuxPlatform.h"

#include <QObject>

#include <memory>

class AppController;
class AppServices;
class QuitSignals;

// `tessermoor` on a desktop: the island's window and every service under a
// QApplication (the tray icon and the menus need widgets), until "Quit
// Tessermoor", SIGINT or SIGTERM. Start-up builds the views and their
// subscriptions first and starts the services after them; stopping ends the
// animation first and the services after, so every application is heard
// normally again before the process exits. A crash guardian, started before
// the services and dismissed after them, does the same if the process dies.
class PanelMode : public QObject {
    Q_OBJECT

public:
    PanelMode();
    ~PanelMode() override;

    // Creates the application object, starts the island and runs the event
    // loop; returns the exit status.
    static int run(int argc, char** argv);

    // False when the island's views do not load.
    bool start();
    void stop();

private:
    CrashGuardian m_guardian;
    LinuxPlatform m_platform;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppController> m_controller;
    QuitSignals* m_signals = nullptr;
    bool m_stopped = false;
};
