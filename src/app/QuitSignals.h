#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGINT and SIGTERM, delivered on the main thread as a call of `onSignal`
// (through a self-pipe, since a signal handler may do almost nothing).
// One per process.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);

private:
    void received();

    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};
