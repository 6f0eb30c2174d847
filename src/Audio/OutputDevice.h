#pragma once

#include "platform/AudioHardware.h"

#include <QString>

#include <optional>

// The system's default output device and its main volume and mute.
struct OutputDevice {
    AudioObjectID id = 0;
    QString uid;
    QString name;

    static std::optional<OutputDevice> current(AudioHardware& hardware);

    std::optional<float> volume(AudioHardware& hardware) const;
    // The channels keep their balance (platform/ChannelBalance.h).
    void setVolume(AudioHardware& hardware, float volume) const;

    bool hasMute(AudioHardware& hardware) const;
    // Muted only when the read succeeds and the value is non-zero.
    bool isMuted(AudioHardware& hardware) const;
    // Writes only when the device has the mute property.
    void setMuted(AudioHardware& hardware, bool muted) const;

    bool operator==(const OutputDevice&) const = default;

private:
    std::optional<float> scalar(AudioHardware& hardware, uint32_t selector, uint32_t element) const;
};
