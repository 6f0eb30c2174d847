#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// User defaults: one INI file, $XDG_CONFIG_HOME/Tessermoor/Tessermoor.conf.
// Nested dictionaries (such as "appLevels") are stored whole under their key
// and keep their value types (a float stays a float). The file is read and
// written by PreferencesFile, which takes only the types the program stores.
// Main thread only.
//
// Writes are seen by reads at once and reach the file together: a burst of
// them (a dragged volume slider) costs one file write, at most flushDelayMs
// after the first, and whatever is pending is written by flush(), when the
// application is about to quit and when the object goes.
//
// A path that holds anything but a regular file (a FIFO would hold the read
// for ever), or a file larger than any the program writes, is refused with
// a warning and left alone: the preferences then live in memory only.
class Preferences {
public:
    static constexpr int flushDelayMs = 1000;

    explicit Preferences(const QString& filePath);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    static QString defaultFilePath();
    // Preferences files are small; larger ones are refused.
    static constexpr qint64 largestFile = 16 * 1024 * 1024;
    // False when the file was refused and nothing is written.
    bool isStored() const { return m_settings != nullptr; }

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    // The dictionary under `key`; nothing when absent or not a dictionary.
    std::optional<QVariantMap> dictionary(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Writes every pending change to the file now.
    void flush();

private:
    void schedule();

    std::unique_ptr<QSettings> m_settings;
    // Changes not yet in the file, by whole key; nothing marks a removal.
    QHash<QString, std::optional<QVariant>> m_pending;
    QTimer m_flushTimer;
};
