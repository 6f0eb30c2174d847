#include "Audio/MixerEngine.h"
#include "Hub/CompanionRelay.h"

#include <QPointer>

namespace {

// The mixer engine as the relay sees it, held weakly.
class EngineMixer final : public CompanionMixer {
public:
    explicit EngineMixer(MixerEngine* engine)
        : m_engine(engine)
    {}

    bool exists() const override { return !m_engine.isNull(); }

    QList<App> apps() const override
    {
        QList<App> apps;
        for (const AudioApp& app : m_engine->apps())
            apps.append({app.id, app.name, app.volume, app.isMuted});
        return apps;
    }

    float systemVolume() const override { return m_engine->systemVolume(); }
    bool systemMuted() const override { return m_engine->systemMuted(); }
    void applyVolume(float volume, const QString& id) override { m_engine->applyVolume(volume, id); }
    void applySystemVolume(float volume) override { m_engine->applySystemVolume(volume); }
    void toggleMute(const QString& id) override { m_engine->toggleMute(id); }
    void toggleSystemMute() override { m_engine->toggleSystemMute(); }

private:
    QPointer<MixerEngine> m_engine;
};

} // namespace

std::unique_ptr<CompanionMixer> CompanionMixer::of(MixerEngine* engine)
{
    return std::make_unique<EngineMixer>(engine);
}

void CompanionRelay::setEngine(MixerEngine* engine)
{
    setMixer(CompanionMixer::of(engine));
}
