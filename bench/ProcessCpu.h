#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

#include <optional>

// User plus system CPU seconds a process took so far, from /proc; nothing
// once it is gone.
inline std::optional<double> cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis, from the state on:
    // utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The same summed over several processes; nothing when one is gone.
inline std::optional<double> cpuSeconds(const QList<qint64>& pids)
{
    double sum = 0;
    for (const qint64 pid : pids) {
        const auto seconds = cpuSeconds(pid);
        if (!seconds)
            return std::nullopt;
        sum += *seconds;
    }
    return sum;
}
