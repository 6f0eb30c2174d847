#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

// Which failures to log. An operation that fails the same way on every
// attempt (a poll, a retry each second) is logged when the failure first
// appears, and again only once it changed or the operation worked in between.
// Thread-safe.
class RepeatedFailures {
public:
    // True when `failure` is not the one last noted for `operation`.
    bool isNew(const QString& operation, const QString& failure)
    {
        const QMutexLocker lock(&m_mutex);
        const auto last = m_last.constFind(operation);
        if (last != m_last.constEnd() && *last == failure)
            return false;
        m_last.insert(operation, failure);
        return true;
    }

    // The operation worked: its next failure is new again. True when it had
    // failed before, so a recovery can be logged once too.
    bool succeeded(const QString& operation)
    {
        const QMutexLocker lock(&m_mutex);
        return m_last.remove(operation) > 0;
    }

private:
    QMutex m_mutex;
    QHash<QString, QString> m_last;
};
