#pragma once

#include "fuzz/FuzzSupport.h"

#include "Hub/CompanionMixer.h"

// A mixer for the hub and the relay to drive: shows the applications it is
// given and counts what it is asked to do. An application command always
// names an application.
class FuzzMixer final : public CompanionMixer {
public:
    QList<App> shown{{QStringLiteral("org.example.Player"), QStringLiteral("Player \"Q\" \\ \t"), 0.25f, false},
                     {QStringLiteral("firefox"), QStringLiteral("Firefox"), 1.0f, true}};
    float system = 0.5f;
    int calls = 0;

    bool exists() const override { return true; }
    QList<App> apps() const override { return shown; }
    float systemVolume() const override { return system; }
    bool systemMuted() const override { return false; }
    void applyVolume(float, const QString& id) override { appCall(id); }
    void applySystemVolume(float) override { ++calls; }
    void toggleMute(const QString& id) override { appCall(id); }
    void toggleSystemMute() override { ++calls; }

private:
    void appCall(const QString& id)
    {
        FUZZ_CHECK(!id.isEmpty());
        ++calls;
    }
};
