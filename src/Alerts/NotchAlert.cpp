/*
 * Converts alerts to and from their stored JSON form and words their age for display. Both
 * directions use the same EnumNames helpers, so a kind written by toJson() can be read back by
 * fromJson(). Reading is all or nothing: one unusable field rejects the whole alert.
 */
#include "Alerts/NotchAlert.h"

#include "Foundation/EnumNames.h"
#include "Foundation/ReferenceDate.h"

#include <QJsonValue>
#include <QLocale>

QString NotchAlert::rawValue(Kind kind)
{
    return EnumNames::rawValue(kind);
}

std::optional<NotchAlert::Kind> NotchAlert::kindFromRaw(const QString& raw)
{
    return EnumNames::fromRaw<Kind>(raw);
}

QJsonObject NotchAlert::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), rawValue(kind)},
        {QStringLiteral("title"), title},
        {QStringLiteral("body"), body},
        {QStringLiteral("createdAt"), ReferenceDate::secondsSince(createdAt)},
        {QStringLiteral("isRead"), isRead},
    };
}

std::optional<NotchAlert> NotchAlert::fromJson(const QJsonValue& value)
{
    // For anything but an object this is empty and the lookups give undefined values, so the type
    // check can follow them.
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue kind = object.value(QStringLiteral("kind"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    const QJsonValue body = object.value(QStringLiteral("body"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    const QJsonValue isRead = object.value(QStringLiteral("isRead"));
    if (!value.isObject() || !id.isString() || !kind.isString() || !title.isString() || !body.isString()
        || !createdAt.isDouble() || !isRead.isBool())
        return std::nullopt;
    const std::optional<Kind> knownKind = kindFromRaw(kind.toString());
    if (!knownKind)
        return std::nullopt;
    // Positional, so the order must match the field order of the struct.
    return NotchAlert{
        id.toString(),  *knownKind, title.toString(), body.toString(), ReferenceDate::fromSeconds(createdAt.toDouble()),
        isRead.toBool()};
}

QString NotchAlert::whenText(const QDateTime& createdAt, const QDateTime& now)
{
    // A time in the future gives a negative number and so reads "now"; 119 s gives "1 min".
    const qint64 seconds = createdAt.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("now");
    if (seconds < 3600)
        return QStringLiteral("%1 min").arg(seconds / 60);
    // English names, as every text of the island.
    const QLocale english(QLocale::English);
    const QDateTime local = createdAt.toLocalTime();
    const QString time = english.toString(local.time(), QStringLiteral("HH:mm"));
    // Counts local calendar days, not spans of 24 hours: an alert from 23:30 seen at 00:45 is one
    // day old and reads "Yesterday 23:30".
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    if (days <= 0)
        return time;
    if (days == 1)
        return QStringLiteral("Yesterday ") + time;
    // Stops at six days, since a seventh would bear today's weekday name.
    if (days < 7)
        return english.toString(local.date(), QStringLiteral("ddd ")) + time;
    const bool thisYear = local.date().year() == now.toLocalTime().date().year();
    return english.toString(local.date(), thisYear ? QStringLiteral("d MMM") : QStringLiteral("d MMM yyyy"));
}
