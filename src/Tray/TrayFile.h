#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One file in the tray. Its copy lives in the tray folder under
// `storedName` (the id, "-" and the original name).
struct TrayFile {
    QString id; // upper-case UUID text
    QString originalName; // the dropped file's name, shown to the user
    QString storedName;
    QDateTime createdAt;

    bool operator==(const TrayFile&) const = default;

    // The index form: keys "id", "originalName", "storedName" and
    // "createdAt" (seconds since 2001-01-01 UTC).
    QJsonObject toJson() const;
    // Nothing when a key is missing or a value has the wrong type.
    static std::optional<TrayFile> fromJson(const QJsonValue& value);
};
