/*
 * Converts a tray entry to its index JSON object and back; both directions share four keys, so
 * renaming one on one side only makes newly written entries unreadable.
 */
#include "Tray/TrayFile.h"

#include "Foundation/ReferenceDate.h"

QJsonObject TrayFile::toJson() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("originalName"), originalName},
        {QStringLiteral("storedName"), storedName},
        {QStringLiteral("createdAt"), ReferenceDate::secondsSince(createdAt)},
    };
}

std::optional<TrayFile> TrayFile::fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue originalName = object.value(QStringLiteral("originalName"));
    const QJsonValue storedName = object.value(QStringLiteral("storedName"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    // A non-object became an empty object above and a missing key an undefined value, so neither
    // needed an earlier check; empty strings pass.
    if (!value.isObject() || !id.isString() || !originalName.isString() || !storedName.isString()
        || !createdAt.isDouble())
        return std::nullopt;
    // Filled by member order: swapping two of the strings would still compile.
    return TrayFile{id.toString(), originalName.toString(), storedName.toString(),
                    ReferenceDate::fromSeconds(createdAt.toDouble())};
}
