#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class MixerEngine;
class QSocketNotifier;

// `tessermoor --headless`: the services that need no display, under a
// QCoreApplication, until SIGINT or SIGTERM. Stopping removes every tap, so
// every application is heard normally again before the process exits.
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
    // Stops the services in reverse order of starting.
    void stop();

private:
    struct Service {
        QString name;
        std::function<void()> stop;
    };
    void started(const QString& name, const QString& detail, std::function<void()> stopService = {});
    void watchSignals();
    void onSignal();

    std::unique_ptr<MixerEngine> m_engine;
    std::vector<Service> m_services;
    QSocketNotifier* m_signalNotifier = nullptr;
};
