#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class Mailer;

// How one instance of the service behaves; the command line fills it, and
// tests shorten its times and limits.
struct ServiceConfig {
    QUrl publicUrl; // ends with "/"; links and phone pages are built on it
    qint64 maxFileBytes = 2147483648LL; // the client's pool, also its largest file
    qint64 defaultQuota = 2147483648LL;
    int wrongPasswordLimit = 10; // per share and per address…
    qint64 wrongPasswordWindowMs = 10 * 60 * 1000; // …in this long
    int holdMs = 5000; // longest a sync waits for a command
    qint64 phoneRecentMs = 30000; // a phone asked for the status this recently: no holding
    qint64 sessionIdleMs = 10 * 60 * 1000; // sessions without a sync this long end
    int sweepIntervalMs = 15000; // expired shares go within this (plus the sweep's own time)
    int maxRecipientsPerUpload = 10;
    int maxRecipientsPerDay = 50;
    std::function<qint64()> clock; // ms since 1970; the system's when empty
    Mailer* mailer = nullptr; // none: recipients are told e-mail is not set up
};
