#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Hub/CompanionRelay.h"
#include "Hub/ServiceReply.h"

namespace {

// Counts what the commands asked of the mixer.
class CountingMixer final : public CompanionMixer {
public:
    int calls = 0;

    bool exists() const override { return true; }
    QList<App> apps() const override { return {{QStringLiteral("org.example.Player"), QStringLiteral("Player")}}; }
    float systemVolume() const override { return 0.5f; }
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

} // namespace

// The input is the body of a sync reply: the commands the phone left.
int fuzzRelayCommands(const uint8_t* data, size_t size)
{
    const ServiceReply reply = ServiceReply::fromHttp(200, fuzzBytes(data, size));
    const QList<QJsonObject> commands = CompanionRelay::commands(reply);
    CountingMixer mixer;
    for (const QJsonObject& command : commands) {
        const int before = mixer.calls;
        CompanionRelay::apply(command, mixer);
        FUZZ_CHECK(mixer.calls - before <= 1); // one command, at most one change
    }
    fuzzDrainEvents();
    return 0;
}
