#include "Alerts/NotchAlert.h"

#include "Foundation/EnumNames.h"
#include "Foundation/ReferenceDate.h"

#include <QJsonValue>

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
    return NotchAlert{
        id.toString(),  *knownKind, title.toString(), body.toString(), ReferenceDate::fromSeconds(createdAt.toDouble()),
        isRead.toBool()};
}
