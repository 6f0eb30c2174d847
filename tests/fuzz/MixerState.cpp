#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Hub/CompanionMixer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

// The input describes a mixer: the system volume, then applications (id,
// name, volume, mute). Its state, as the hub and the relay send it to the
// phone, must be JSON that reads back as the same mixer.
int fuzzMixerState(const uint8_t* data, size_t size)
{
    FuzzReader input(data, size);
    const auto volume = [&input] {
        const double value = input.number();
        return std::isfinite(value) ? float(std::fmod(value, 2.0)) : 1.0f;
    };
    const float system = volume();
    const bool systemMuted = input.byte() & 1;
    QList<CompanionMixer::App> apps;
    while (!input.atEnd() && apps.size() < 64)
        apps.append({input.text(), input.text(), volume(), bool(input.byte() & 1)});

    for (const auto numbers : {CompanionMixer::Numbers::Single, CompanionMixer::Numbers::Widened}) {
        QJsonParseError error{};
        const QJsonDocument document
            = QJsonDocument::fromJson(CompanionMixer::stateJSON(apps, system, systemMuted, numbers), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
        const QJsonObject state = document.object();
        FUZZ_CHECK(float(state.value(QLatin1String("system")).toDouble()) == system);
        FUZZ_CHECK(state.value(QLatin1String("systemMuted")).toBool() == systemMuted);
        const QJsonArray shown = state.value(QLatin1String("apps")).toArray();
        FUZZ_CHECK(shown.size() == apps.size());
        for (qsizetype i = 0; i < apps.size(); ++i) {
            const QJsonObject app = shown[i].toObject();
            FUZZ_CHECK(app.value(QLatin1String("id")).toString() == apps[i].id);
            FUZZ_CHECK(app.value(QLatin1String("name")).toString() == apps[i].name);
            FUZZ_CHECK(float(app.value(QLatin1String("volume")).toDouble()) == apps[i].volume);
            FUZZ_CHECK(app.value(QLatin1String("muted")).toBool() == apps[i].muted);
        }
    }
    return 0;
}
