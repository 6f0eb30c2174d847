#include "Foundation/Preferences.h"

#include "Foundation/Paths.h"

Preferences::Preferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{}

QString Preferences::defaultFilePath()
{
    return Paths::configHome() + QStringLiteral("/Tessermoor/Tessermoor.conf");
}

QVariant Preferences::value(const QString& key) const
{
    return m_settings->value(key);
}

bool Preferences::contains(const QString& key) const
{
    return m_settings->contains(key);
}

std::optional<QString> Preferences::string(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

std::optional<QVariantMap> Preferences::dictionary(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return stored.toMap();
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void Preferences::remove(const QString& key)
{
    m_settings->remove(key);
    m_settings->sync();
}
