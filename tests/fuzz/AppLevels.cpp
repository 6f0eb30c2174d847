#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Audio/LevelStore.h"
#include "Foundation/Preferences.h"

#include <QFile>

#include <cmath>

// The input is the preferences file; the levels stored under "appLevels"
// in it are read back for every id it holds, then one is changed.
int fuzzAppLevels(const uint8_t* data, size_t size)
{
    // Settings files are cached by name and time, so each input has its own.
    const QString path = fuzzScratchFile(QStringLiteral("Tessermoor.conf"), fuzzBytes(data, size), true);
    {
        Preferences preferences(path);
        LevelStore levels(preferences);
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
    QFile::remove(path);
    return 0;
}
