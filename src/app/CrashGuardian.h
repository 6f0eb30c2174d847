#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

// A helper process that puts every stream this program turned down or muted
// back to its normal level if the program dies without stopping (a crash,
// `kill -9`, the out-of-memory killer): the sound server keeps a stream's
// volume after the client that set it is gone, so the applications would
// stay quiet.
//
// The helper is this executable again with a hidden switch. Its standard
// input is a pipe whose write end only this process holds (close-on-exec,
// so no other child inherits it): a goodbye byte sends it away quietly, and
// end of file means this process is gone, so it restores this run's
// streams (StreamRecovery) and exits. A helper that ends while this process
// runs (it was killed) is started again, so a later death is still covered;
// one that keeps dying at once is given up after a few tries.
class CrashGuardian {
public:
    CrashGuardian() = default;
    ~CrashGuardian(); // dismisses a running helper
    CrashGuardian(const CrashGuardian&) = delete;
    CrashGuardian& operator=(const CrashGuardian&) = delete;

    // Starts the helper for this process's run (`executable` defaults to
    // this program). False when it could not be started.
    bool start(const QString& executable = {});
    // Tells the helper that this run stopped cleanly and waits for it to go;
    // false when no helper was running.
    bool dismiss();

    qint64 helperPid() const;
    // Helpers started again after their predecessor ended.
    int restarts() const { return m_restarts; }

    // The hidden switch and what the helper runs: waits on its standard
    // input, then restores `run`'s streams unless it was told goodbye.
    static constexpr const char* helperSwitch = "--crash-guardian";
    static int runHelper(const QString& run);

private:
    void helperEnded();

    QProcess m_helper;
    QString m_executable;
    bool m_watching = false;
    int m_restarts = 0;
    int m_quickDeaths = 0;
    QElapsedTimer m_started;
};
