#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class MixerEngine;
class QObject;

// The mixer as the phone sees it, through the local hub or through the
// relay: the state both publish and the commands both apply. The program's
// implementation wraps the MixerEngine and reports it gone once it is
// destroyed, so holders keep the engine weakly. Main thread only.
class CompanionMixer {
public:
    struct App {
        QString id;
        QString name;
        float volume = 1.0f;
        bool muted = false;
    };

    // The two commands a phone sends; their fields are those of the hub's
    // request bodies and of the relay's command objects.
    enum class Command { Volume, Mute };

    virtual ~CompanionMixer() = default;

    virtual bool exists() const = 0;
    virtual QList<App> apps() const = 0;
    virtual float systemVolume() const = 0;
    virtual bool systemMuted() const = 0;
    virtual void applyVolume(float volume, const QString& id) = 0;
    virtual void applySystemVolume(float volume) = 0;
    virtual void toggleMute(const QString& id) = 0;
    virtual void toggleSystemMute() = 0;
    // Calls `changed` (on `context`'s thread) whenever the state may have
    // changed, and once when the mixer goes away.
    virtual void watch(QObject* context, std::function<void()> changed);

    // How volumes are written: the phone page gets the shortest text of the
    // single-precision value ("0.2", whole values as "1.0"); the relay has
    // always been sent the value widened to double ("0.20000000298023224",
    // "1").
    enum class Numbers { Single, Widened };

    // The state as compact JSON: {"system":…,"systemMuted":…,"apps":[{"id",
    // "name","volume","muted"}…]} in that key order.
    QByteArray stateJSON(Numbers numbers = Numbers::Single) const;
    static QByteArray stateJSON(const QList<App>& apps, float systemVolume, bool systemMuted,
                                Numbers numbers = Numbers::Single);
    // What a mixer that is not there shows.
    static QByteArray absentStateJSON() { return R"({"apps":[],"system":1})"; }

    // Volume: "id" (a non-empty string) with "volume" (a number) sets that
    // application's volume; otherwise "system" (a number) sets the system
    // volume. Mute: "id" (a non-empty string) toggles that application;
    // otherwise any "system" key toggles the system mute. Anything else does
    // nothing; clamping is the engine's.
    void apply(Command command, const QJsonObject& fields);

    // Single: the shortest text that reads back as the same float, whole
    // values ending in ".0". Widened: the shortest text of the double.
    static QByteArray numberText(float value, Numbers numbers = Numbers::Single);

    static std::unique_ptr<CompanionMixer> of(MixerEngine* engine);
};
