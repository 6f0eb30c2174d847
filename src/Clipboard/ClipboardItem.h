#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

// One entry of the clipboard history.
struct ClipboardItem {
    Q_GADGET

public:
    // Stored as "text", "url" and "image".
    enum class Kind { Text, Url, Image };
    Q_ENUM(Kind)

    QString id; // upper-case UUID text
    Kind kind = Kind::Text;
    QString preview; // one line for the list
    std::optional<QString> text; // text: the trimmed text; url: the link
    std::optional<QString> urlString; // url only
    std::optional<QString> imageFileName; // image only: the PNG in the store folder
    QDateTime createdAt;
    // Kept at the top of the list, through "Clear" and the length limit.
    bool pinned = false;

    bool operator==(const ClipboardItem&) const = default;

    static QString rawValue(Kind kind);
    // Nothing for a string that is not exactly one of the three raw values.
    static std::optional<Kind> kindFromRaw(const QString& raw);

    // What the list row shows.
    QString displayTitle() const;
    // Whether `other`, copied right after this entry, repeats it.
    bool isDuplicate(const ClipboardItem& other) const;
    // Whether the entry's title, text or link holds `needle`, ignoring case
    // (every entry holds the empty needle).
    bool matches(const QString& needle) const;

    // The history form: "id", "kind", "preview", "createdAt" (seconds since
    // 2001-01-01 UTC) and, when present, "text", "urlString", "imageFileName";
    // "pinned" (true) only for pinned entries, so older files read the same.
    QJsonObject toJson() const;
    // Nothing when a required key is missing, a value has the wrong type or
    // the kind is unknown.
    static std::optional<ClipboardItem> fromJson(const QJsonValue& value);
};
