#pragma once

#include "Foundation/RepeatedFailures.h"

#include <QDBusError>
#include <QLoggingCategory>

// Logs the outcome of one D-Bus call: a failure once (the same failure on
// every poll stays quiet), and after a success the next failure again.
inline void noteDBusResult(RepeatedFailures& failures, QMessageLogger::CategoryFunction category, const QString& call,
                           const QDBusError& error)
{
    if (!error.isValid()) {
        failures.succeeded(call);
        return;
    }
    if (failures.isNew(call, error.name()))
        qCWarning(category).noquote() << call << "failed:" << error.name() << error.message();
}
