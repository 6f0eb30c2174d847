#pragma once

#include "app/CrashGuardian.h"
#include "app/LinuxPlatform.h"

#include <QObject>

#include <memory>

class AppServices;
class QuitSignals;

// `tessermoor --headless`: the program's services without views, under a
// QCoreApplication, until SIGINT or SIGTERM. Everything but the clipboard
// history runs (there is no display whose clipboard it could read), and the
// companion relay starts at once when an upload secret is set up, since no
// view is there to start it. Stopping restores every stream, so every
// application is heard normally again before the process exits.
class HeadlessMode : public QObject {
    Q_OBJECT

public:
    HeadlessMode();
    ~HeadlessMode() override;

    // Creates the application object, starts the services and runs the
    // event loop; returns the exit status.
    static int run(int argc, char** argv);

    // Starts every service and prints one line for each.
    void start();
    // Stops the services and prints one line for each.
    void stop();

private:
    void watchSignals();
    void onSignal();

    CrashGuardian m_guardian;
    LinuxPlatform m_platform;
    std::unique_ptr<AppServices> m_services;
    QuitSignals* m_signals = nullptr;
};
