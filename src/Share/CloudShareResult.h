#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One worldwide share link made by the web service.
struct CloudShareResult {
    QString id;
    QUrl url;
    QString fileName;
    QDateTime expiresAt;
    QStringList emailed;
    QStringList emailErrors;
    std::optional<QString> trayItemID;
    qint64 size = 0;

    bool operator==(const CloudShareResult&) const = default;

    // The name a person reads: `fileName` without the "<UUID>-" a tray
    // file's stored name starts with.
    QString displayName() const;

    // The stored form: "id", "url", "fileName", "expiresAt" (seconds since
    // 2001-01-01 UTC), "emailed", "emailErrors", "trayItemID" (left out when
    // there is none) and "size".
    QJsonObject toJson() const;
    // Nothing when a required key is missing or has the wrong type.
    static std::optional<CloudShareResult> fromJson(const QJsonValue& value);
    // `url` as the index keeps it, so a link reads back equal to itself: QUrl
    // tells a "#" in a fragment from the "%23" it is written as.
    static QUrl storedLink(const QUrl& url);
};
