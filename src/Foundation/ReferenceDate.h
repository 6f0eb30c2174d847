#pragma once

#include <QDateTime>

// Timestamps in our files are seconds since 2001-01-01 00:00:00 UTC.
namespace ReferenceDate {

QDateTime epoch();
double secondsSince(const QDateTime& time);
QDateTime fromSeconds(double seconds);
double now();

} // namespace ReferenceDate
