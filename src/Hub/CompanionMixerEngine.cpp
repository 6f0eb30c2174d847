/*
 * Joins the phone's view of the mixer to the program's MixerEngine by forwarding calls through a
 * QPointer, which turns null when the engine is destroyed. Apart from exists and watch, the
 * methods use that pointer unchecked, so a caller must ask exists first.
 */
#include "Audio/MixerEngine.h"
#include "Hub/CompanionMixer.h"

#include <QPointer>

namespace {

// The mixer engine as the phone sees it, held weakly.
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

    void watch(QObject* context, std::function<void()> changed) override
    {
        if (!m_engine)
            return;
        // Each connection keeps its own copy of changed and ends when context or the engine is
        // destroyed.
        for (auto signal :
             {&MixerEngine::appsChanged, &MixerEngine::systemVolumeChanged, &MixerEngine::systemMutedChanged})
            QObject::connect(m_engine, signal, context, changed);
        // QObject clears its QPointers before it emits destroyed, so exists already returns false
        // when changed runs for this signal.
        QObject::connect(m_engine, &QObject::destroyed, context, changed);
    }

private:
    QPointer<MixerEngine> m_engine;
};

} // namespace

std::unique_ptr<CompanionMixer> CompanionMixer::of(MixerEngine* engine)
{
    return std::make_unique<EngineMixer>(engine);
}
