#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Audio/LevelStore.h"
#include "Foundation/Preferences.h"
#include "Foundation/PreferencesFile.h"

#include <QFile>

#include <cmath>

namespace {

// Numbers and bools at the top of the file are written as text, as Qt's
// INI writer does (and the program reads them as text); everything else
// must come back with its type and value.
bool sameValue(const QVariant& first, const QVariant& second, bool topLevel)
{
    if (first.typeId() == QMetaType::QVariantMap || first.typeId() == QMetaType::QVariantList) {
        if (second.typeId() != first.typeId())
            return false;
        const QVariantMap firstMap = first.toMap();
        const QVariantMap secondMap = second.toMap();
        const QVariantList firstList = first.typeId() == QMetaType::QVariantMap ? firstMap.values() : first.toList();
        const QVariantList secondList
            = second.typeId() == QMetaType::QVariantMap ? secondMap.values() : second.toList();
        if (firstMap.keys() != secondMap.keys() || firstList.size() != secondList.size())
            return false;
        for (qsizetype index = 0; index < firstList.size(); ++index)
            if (!sameValue(firstList[index], secondList[index], false))
                return false;
        return true;
    }
    if (first.typeId() == QMetaType::QStringList || first.typeId() == QMetaType::QByteArray)
        return second.typeId() == first.typeId() && second == first;
    return (topLevel || second.typeId() == first.typeId()) && second.toString() == first.toString();
}

QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The input is the preferences file; the levels stored under "appLevels"
// in it are read back for every id it holds, then one is changed. The file
// the change is written to still holds every other value as it was read.
int fuzzAppLevels(const uint8_t* data, size_t size)
{
    // Settings files are cached by name and time, so each input has a time
    // of its own.
    const QByteArray input = fuzzBytes(data, size);
    const QString path = fuzzScratchFile(QStringLiteral("Tessermoor.conf"), input, true);
    QString key;
    {
        Preferences preferences(path);
        LevelStore levels(preferences);
        key = levels.key();
        QStringList ids = preferences.dictionary(levels.key()).value_or(QVariantMap()).keys();
        ids << QStringLiteral("org.example.Absent");
        for (const QString& id : ids) {
            const LevelStore::Level level = levels.level(id);
            FUZZ_CHECK(!std::isnan(level.volume) && level.volume >= 0.0f && level.volume <= 1.0f);
        }
        levels.set(QStringLiteral("org.example.Player"), 0.25f, true);
        FUZZ_CHECK((levels.level(QStringLiteral("org.example.Player")) == LevelStore::Level{0.25f, true}));
        for (const QString& id : ids) {
            const LevelStore::Level level = levels.level(id);
            FUZZ_CHECK(!std::isnan(level.volume) && level.volume >= 0.0f && level.volume <= 1.0f);
        }
    }
    const QSettings::SettingsMap before = PreferencesFile::parse(input);
    const QSettings::SettingsMap after = PreferencesFile::parse(fileContents(path));
    for (auto value = before.cbegin(); value != before.cend(); ++value)
        if (value.key() != key)
            FUZZ_CHECK(after.contains(value.key()) && sameValue(value.value(), after.value(value.key()), true));
    QFile::remove(path);
    return 0;
}
