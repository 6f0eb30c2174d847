/*
 * Translates between one application's level and its entry in a dictionary held in the
 * preferences; each write reads the whole dictionary, changes one entry and stores it back.
 */
#include "Audio/LevelStore.h"

#include "Foundation/Preferences.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

float storedVolume(const QVariant& value)
{
    float volume = 1.0f;
    if (value.typeId() == QMetaType::Float)
        volume = value.toFloat();
    else if (value.typeId() == QMetaType::Double)
        volume = float(value.toDouble());
    // Tested before the clamp, whose comparisons are false for NaN and would let it through. A
    // value that is neither float nor double keeps the default 1.0.
    if (std::isnan(volume))
        return 1.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

} // namespace

LevelStore::LevelStore(Preferences& preferences, QString key)
    : m_preferences(preferences)
    , m_key(std::move(key))
{}

LevelStore::Level LevelStore::level(const QString& id) const
{
    const QVariant entry = m_preferences.dictionary(m_key).value_or(QVariantMap()).value(id);
    if (entry.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap fields = entry.toMap();
    const QVariant muted = fields.value(QStringLiteral("m"));
    return {storedVolume(fields.value(QStringLiteral("v"))), muted.typeId() == QMetaType::Bool && muted.toBool()};
}

void LevelStore::set(const QString& id, float volume, bool muted)
{
    QVariantMap levels = m_preferences.dictionary(m_key).value_or(QVariantMap());
    // 0.997 unmuted drops the entry and reads back as 1.0; 0.99 is kept, and so is a muted
    // application at 1.0.
    if (!muted && volume > 0.995f)
        levels.remove(id);
    else
        levels.insert(id,
                      QVariantMap{{QStringLiteral("v"), QVariant::fromValue(volume)}, {QStringLiteral("m"), muted}});
    m_preferences.setValue(m_key, levels);
}
