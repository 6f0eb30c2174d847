#pragma once

#include <QString>

class Preferences;

// Per-application volume and mute kept in the user's preferences under one
// key: app id → {"v": volume, "m": muted}. An application at full volume
// and not muted has no entry.
class LevelStore {
public:
    struct Level {
        float volume = 1.0f;
        bool muted = false;
        bool operator==(const Level&) const = default;
    };

    explicit LevelStore(Preferences& preferences, QString key = QStringLiteral("appLevels"));

    const QString& key() const { return m_key; }

    // Full volume, unmuted, when nothing usable is stored.
    Level level(const QString& id) const;
    void set(const QString& id, float volume, bool muted);

private:
    Preferences& m_preferences;
    QString m_key;
};
