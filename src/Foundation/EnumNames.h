#pragma once

#include <QMetaEnum>
#include <QString>

#include <optional>

// Enums whose stored (and wire) names are their keys with a lower-case first
// letter: key `Volume` is stored as "volume", `MuteAll` as "muteAll". The
// keys stay PascalCase for QML; what lands on disk and on the wire does not
// change. `Enum` must be a Q_ENUM or Q_ENUM_NS.
namespace EnumNames {

template<typename Enum> QString rawValue(Enum value)
{
    QString key = QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
    if (!key.isEmpty())
        key[0] = key.at(0).toLower();
    return key;
}

// Nothing for a string that is not exactly one of the raw values.
template<typename Enum> std::optional<Enum> fromRaw(const QString& raw)
{
    if (raw.isEmpty() || !raw.at(0).isLower())
        return std::nullopt;
    QString key = raw;
    key[0] = key.at(0).toUpper();
    bool found = false;
    const int value = QMetaEnum::fromType<Enum>().keyToValue(key.toLatin1().constData(), &found);
    // keyToValue also takes scoped and OR-ed keys; only the exact raw value counts.
    if (!found || rawValue(Enum(value)) != raw)
        return std::nullopt;
    return Enum(value);
}

} // namespace EnumNames
