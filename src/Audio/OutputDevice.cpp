/*
 * Finds the default output device and reads or writes its volume and mute through the
 * AudioHardware passed to each call. A device value holds just an id and two strings, so volume
 * and mute are asked for afresh and never cached. Volume goes through the virtual main control
 * where it is there, else through the scalar on element 0 and on channels 1 and 2.
 */
#include "Audio/OutputDevice.h"

#include "Audio/AudioObjects.h"
#include "platform/ChannelBalance.h"

#include <cmath>

using namespace AudioCodes;

std::optional<OutputDevice> OutputDevice::current(AudioHardware& hardware)
{
    AudioObjectID device = 0;
    uint32_t size = sizeof device;
    if (hardware.getPropertyData(systemObject, {defaultOutputDevice, scopeGlobal, 0}, size, &device) != 0
        || device == 0)
        return std::nullopt;
    // The uid is required: a device whose uid is unreadable or empty counts as no device. A
    // missing name only falls back to "Output".
    const auto uid = AudioObjects::copyString(hardware, device, deviceUID, scopeGlobal);
    if (!uid || uid->isEmpty())
        return std::nullopt;
    const auto name = AudioObjects::copyString(hardware, device, objectName, scopeGlobal);
    return OutputDevice{device, *uid, name.value_or(QStringLiteral("Output"))};
}

std::optional<float> OutputDevice::scalar(AudioHardware& hardware, uint32_t selector, uint32_t element) const
{
    const AudioPropertyAddress address{selector, scopeOutput, element};
    if (!hardware.hasProperty(id, address))
        return std::nullopt;
    float value = 0;
    uint32_t size = sizeof value;
    if (hardware.getPropertyData(id, address, size, &value) != 0)
        return std::nullopt;
    return value;
}

std::optional<float> OutputDevice::volume(AudioHardware& hardware) const
{
    if (const auto main = scalar(hardware, virtualMainVolume, 0))
        return main;
    if (const auto master = scalar(hardware, volumeScalar, 0))
        return master;
    // One readable channel stands for the whole device, and with neither readable the result is
    // nullopt. Channels at 0.4 and 0.8 give 0.6.
    const auto left = scalar(hardware, volumeScalar, 1);
    const auto right = scalar(hardware, volumeScalar, 2);
    if (!left)
        return right;
    if (!right)
        return left;
    return (*left + *right) * 0.5f;
}

void OutputDevice::setVolume(AudioHardware& hardware, float volume) const
{
    // NaN counts as silence rather than reaching the server.
    const float value = std::isnan(volume) || volume <= 0 ? 0.0f : volume > 1 ? 1.0f : volume;
    // Where this control exists its write is the whole job; the scalar writes below are for
    // devices without it.
    if (hardware.hasProperty(id, {virtualMainVolume, scopeOutput, 0})) {
        hardware.setPropertyData(id, {virtualMainVolume, scopeOutput, 0}, sizeof value, &value);
        return;
    }
    hardware.setPropertyData(id, {volumeScalar, scopeOutput, 0}, sizeof value, &value);
    // Two readable channels are scaled together, so their balance stays.
    std::vector<float> channels{value, value};
    const auto left = scalar(hardware, volumeScalar, 1);
    const auto right = scalar(hardware, volumeScalar, 2);
    // If either channel cannot be read there is no balance to keep, and both get the plain value.
    if (left && right)
        channels = balancedChannelVolumes({*left, *right}, value);
    // Channel elements count from 1 and the vector from 0, hence the minus one.
    for (uint32_t element : {1u, 2u})
        hardware.setPropertyData(id, {volumeScalar, scopeOutput, element}, sizeof(float), &channels[element - 1]);
}

bool OutputDevice::hasMute(AudioHardware& hardware) const
{
    return hardware.hasProperty(id, {mute, scopeOutput, 0});
}

bool OutputDevice::isMuted(AudioHardware& hardware) const
{
    uint32_t value = 0;
    uint32_t size = sizeof value;
    return hardware.getPropertyData(id, {mute, scopeOutput, 0}, size, &value) == 0 && value != 0;
}

void OutputDevice::setMuted(AudioHardware& hardware, bool muted) const
{
    if (!hasMute(hardware))
        return;
    const uint32_t value = muted ? 1 : 0;
    hardware.setPropertyData(id, {mute, scopeOutput, 0}, sizeof value, &value);
}
