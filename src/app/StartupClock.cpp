#include "app/StartupClock.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <ctime>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStartup, "tessermoor.startup", QtWarningMsg)

namespace StartupClock {

namespace {

QElapsedTimer clock;
// From the process's start (its exec) to begin(), in ns.
qint64 beforeMainNs = 0;
std::atomic<qint64> lastNs{-1};
std::atomic<qint64> lastCpuNs{0};

// CPU time of every thread of the process so far.
qint64 processCpuNs()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return qint64(used.tv_sec) * 1000000000LL + used.tv_nsec;
}

// The kernel's start time of this process against the boot clock now.
qint64 sinceProcessStartNs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The 22nd field, the 20th after the command's closing parenthesis.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    timespec now{};
    if (fields.size() < 20 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    const qint64 startNs = fields[19].toLongLong() * (1000000000LL / sysconf(_SC_CLK_TCK));
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec - startNs;
}

} // namespace

void begin()
{
    clock.start();
    if (!lcStartup().isDebugEnabled())
        return;
    beforeMainNs = sinceProcessStartNs();
    lastCpuNs = processCpuNs();
}

void mark(const char* stage)
{
    if (!lcStartup().isDebugEnabled() || !clock.isValid())
        return;
    const qint64 now = clock.nsecsElapsed();
    const qint64 cpu = processCpuNs();
    qint64 before = lastNs.exchange(now);
    const qint64 cpuBefore = lastCpuNs.exchange(cpu);
    if (before < 0) {
        qCDebug(lcStartup, "%7.1f ms  main (%.1f ms CPU)", double(beforeMainNs) / 1e6, double(cpuBefore) / 1e6);
        before = 0;
    }
    qCDebug(lcStartup, "%7.1f ms  %-28s (+%.1f ms, %.1f ms CPU)", double(beforeMainNs + now) / 1e6, stage,
            double(now - before) / 1e6, double(cpu - cpuBefore) / 1e6);
}

} // namespace StartupClock
