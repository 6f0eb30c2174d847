#include "Share/CloudShareResult.h"

#include "Foundation/ReferenceDate.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

std::optional<QStringList> strings(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace

QJsonObject CloudShareResult::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("expiresAt"), ReferenceDate::secondsSince(expiresAt)},
        {QStringLiteral("emailed"), QJsonArray::fromStringList(emailed)},
        {QStringLiteral("emailErrors"), QJsonArray::fromStringList(emailErrors)},
        {QStringLiteral("size"), size},
    };
    if (trayItemID)
        object.insert(QStringLiteral("trayItemID"), *trayItemID);
    return object;
}

std::optional<CloudShareResult> CloudShareResult::fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue fileName = object.value(QStringLiteral("fileName"));
    const QJsonValue expiresAt = object.value(QStringLiteral("expiresAt"));
    const QJsonValue size = object.value(QStringLiteral("size"));
    const QJsonValue trayItemID = object.value(QStringLiteral("trayItemID"));
    const std::optional<QStringList> emailed = strings(object.value(QStringLiteral("emailed")));
    const std::optional<QStringList> emailErrors = strings(object.value(QStringLiteral("emailErrors")));
    const QUrl link = storedLink(QUrl(url.toString(), QUrl::StrictMode));
    const qint64 bytes = size.toInteger(); // 0 unless a whole number within qint64
    if (!id.isString() || !url.isString() || !link.isValid() || link.isRelative() || !fileName.isString()
        || !expiresAt.isDouble() || !size.isDouble() || double(bytes) != size.toDouble() || !emailed || !emailErrors
        || !(trayItemID.isUndefined() || trayItemID.isNull() || trayItemID.isString()))
        return std::nullopt;
    CloudShareResult result{
        id.toString(), link,         fileName.toString(), ReferenceDate::fromSeconds(expiresAt.toDouble()),
        *emailed,      *emailErrors, std::nullopt,        bytes};
    if (trayItemID.isString())
        result.trayItemID = trayItemID.toString();
    return result;
}

QUrl CloudShareResult::storedLink(const QUrl& url)
{
    return QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
}

QString CloudShareResult::displayName() const
{
    // "0EACB33D-1C2B-4F7A-9D3E-5A6B7C8D9E0F-notes.txt": 36 characters of UUID, then "-".
    static const QRegularExpression storedPrefix(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}-(?=.)"));
    return QString(fileName).remove(storedPrefix);
}
