/*
 * Converts between QDateTime and fractional seconds from one fixed UTC epoch, at millisecond
 * resolution.
 */
#include "Foundation/ReferenceDate.h"

#include <QTimeZone>

#include <cmath>

namespace ReferenceDate {

QDateTime epoch()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

double secondsSince(const QDateTime& time)
{
    return double(epoch().msecsTo(time)) / 1000.0;
}

QDateTime fromSeconds(double seconds)
{
    // Rounds, so a product just under a whole millisecond does not lose it.
    return epoch().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

double now()
{
    return secondsSince(QDateTime::currentDateTimeUtc());
}

} // namespace ReferenceDate
