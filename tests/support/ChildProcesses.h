#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

// Looking at other processes through /proc.
namespace ChildProcesses {

// The process `parent` started with `argument` on its command line, or 0.
inline qint64 childWith(qint64 parent, const QByteArray& argument)
{
    for (QDirIterator it(QStringLiteral("/proc")); it.hasNext();) {
        const QString folder = it.next();
        QFile stat(folder + QStringLiteral("/stat"));
        QFile commandLine(folder + QStringLiteral("/cmdline"));
        if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid …": the name may hold spaces, so split after it.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == parent && commandLine.readAll().split('\0').contains(argument))
            return QFileInfo(folder).fileName().toLongLong();
    }
    return 0;
}

// Gone, or dead and waiting for a parent that never reaps (as PID 1 in some containers).
inline bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

} // namespace ChildProcesses
