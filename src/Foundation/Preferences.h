#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// User defaults: one INI file, $XDG_CONFIG_HOME/Tessermoor/Tessermoor.conf.
// Nested dictionaries (such as "appLevels") are stored whole under their key
// and keep their value types (a float stays a float). Main thread only.
class Preferences {
public:
    explicit Preferences(const QString& filePath);

    static QString defaultFilePath();

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    // The dictionary under `key`; nothing when absent or not a dictionary.
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // Every write reaches the file at once, so nothing is lost if the
    // program is killed later.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

private:
    std::unique_ptr<QSettings> m_settings;
};
