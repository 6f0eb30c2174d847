#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

// One notice in the alerts inbox.
struct NotchAlert {
    Q_GADGET

public:
    // Stored as "tray", "clipboard", "audio" and "system".
    enum class Kind { Tray, Clipboard, Audio, System };
    Q_ENUM(Kind)

    QString id{}; // upper-case UUID text; also the system banner's identifier
    Kind kind = Kind::System;
    QString title{};
    QString body{}; // may be empty
    QDateTime createdAt{};
    bool isRead = false;

    bool operator==(const NotchAlert&) const = default;

    static QString rawValue(Kind kind);
    // Nothing for a string that is not exactly one of the four raw values.
    static std::optional<Kind> kindFromRaw(const QString& raw);

    // The stored form: keys "id", "kind", "title", "body", "createdAt"
    // (seconds since 2001-01-01 UTC) and "isRead".
    QJsonObject toJson() const;
    // Nothing when a key is missing, a value has the wrong type or the kind
    // is unknown.
    static std::optional<NotchAlert> fromJson(const QJsonValue& value);

    // When an alert made at `createdAt` came, as its row says it at `now`,
    // in local time: "now" within the minute, "5 min" within the hour, the
    // time ("14:02") today, "Yesterday 14:02", the weekday within a week
    // ("Mon 14:02"), else the date ("3 Dec", with the year when it is not
    // this one).
    static QString whenText(const QDateTime& createdAt, const QDateTime& now);
};
