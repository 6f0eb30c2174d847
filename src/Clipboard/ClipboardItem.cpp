/*
 * Gives a clipboard entry its list title, its duplicate and search tests, and its JSON form in
 * both directions. toJson and fromJson share the key constants below, so renaming a key changes
 * both and leaves histories already on disk unreadable or short of a field. Reading is strict: an
 * entry comes back whole or not at all.
 */
#include "Clipboard/ClipboardItem.h"

#include "Foundation/EnumNames.h"
#include "Foundation/ReferenceDate.h"

namespace {

const QString idKey = QStringLiteral("id");
const QString kindKey = QStringLiteral("kind");
const QString previewKey = QStringLiteral("preview");
const QString textKey = QStringLiteral("text");
const QString urlStringKey = QStringLiteral("urlString");
const QString imageFileNameKey = QStringLiteral("imageFileName");
const QString createdAtKey = QStringLiteral("createdAt");
const QString pinnedKey = QStringLiteral("pinned");

// An optional string key: absent (or null) is fine, present must be a string.
bool readOptional(const QJsonObject& object, const QString& key, std::optional<QString>& out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    // `out` is set for real strings only and otherwise keeps the caller's value, which is nullopt
    // in fromJson. An empty string counts as present.
    out = value.toString();
    return true;
}

void writeOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

QString ClipboardItem::rawValue(Kind kind)
{
    return EnumNames::rawValue(kind);
}

std::optional<ClipboardItem::Kind> ClipboardItem::kindFromRaw(const QString& raw)
{
    return EnumNames::fromRaw<Kind>(raw);
}

QString ClipboardItem::displayTitle() const
{
    if (kind == Kind::Image)
        return preview.isEmpty() ? QStringLiteral("Image") : preview;
    // A preview of blanks alone gives "Empty", whereas an image's preview is shown untrimmed.
    const QString trimmed = preview.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Empty") : trimmed;
}

bool ClipboardItem::isDuplicate(const ClipboardItem& other) const
{
    if (kind != other.kind)
        return false;
    // Only the field that carries the kind's content is compared; id, date and pin do not count.
    // Two entries that both lack the field are equal.
    switch (kind) {
    case Kind::Text:
        return text == other.text;
    case Kind::Url:
        return urlString == other.urlString;
    case Kind::Image:
        // Two images of the same size in a row count as one.
        return preview == other.preview;
    }
    return false;
}

bool ClipboardItem::matches(const QString& needle) const
{
    const auto holds = [&needle](const QString& haystack) { return haystack.contains(needle, Qt::CaseInsensitive); };
    // The title is searched as shown, so "empty" finds an entry whose preview is blank.
    return holds(displayTitle()) || holds(text.value_or(QString())) || holds(urlString.value_or(QString()));
}

QJsonObject ClipboardItem::toJson() const
{
    QJsonObject object{
        {idKey, id},
        {kindKey, rawValue(kind)},
        {previewKey, preview},
        {createdAtKey, ReferenceDate::secondsSince(createdAt)},
    };
    writeOptional(object, textKey, text);
    writeOptional(object, urlStringKey, urlString);
    writeOptional(object, imageFileNameKey, imageFileName);
    if (pinned)
        object.insert(pinnedKey, true);
    return object;
}

std::optional<ClipboardItem> ClipboardItem::fromJson(const QJsonValue& value)
{
    // toObject gives an empty object for any other value, so the lookups are harmless and isObject
    // can be tested with the rest.
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(idKey);
    const QJsonValue kind = object.value(kindKey);
    const QJsonValue preview = object.value(previewKey);
    const QJsonValue createdAt = object.value(createdAtKey);
    if (!value.isObject() || !id.isString() || !kind.isString() || !preview.isString() || !createdAt.isDouble())
        return std::nullopt;
    const std::optional<Kind> parsedKind = kindFromRaw(kind.toString());
    if (!parsedKind)
        return std::nullopt;
    // Filled by position, in the order the members are declared; a member added in between must be
    // added here and in the store's makeItem.
    ClipboardItem item{
        id.toString(), *parsedKind, preview.toString(), {}, {}, {}, ReferenceDate::fromSeconds(createdAt.toDouble())};
    if (!readOptional(object, textKey, item.text) || !readOptional(object, urlStringKey, item.urlString)
        || !readOptional(object, imageFileNameKey, item.imageFileName))
        return std::nullopt;
    const QJsonValue pinned = object.value(pinnedKey);
    // Absent and null both mean not pinned, but a 1 or "true" rejects the whole entry.
    if (!pinned.isUndefined() && !pinned.isNull() && !pinned.isBool())
        return std::nullopt;
    item.pinned = pinned.toBool(false);
    return item;
}
