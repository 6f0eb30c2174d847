/*
 * Answers the tap, aggregate device and IO procedure calls of the PulseAudio backend without
 * touching the sound server. Operations return statusUnsupported, the property read returns
 * nothing, and the set-up, shutdown and notification hooks are empty. No state is kept, so the
 * order of calls makes no difference here.
 */
#include "platform/PulseAudioHardware.h"

using namespace AudioCodes;

// Process taps, aggregate devices and IO procedures are not available yet.

struct PulseAudioHardware::TapState {
};

void PulseAudioHardware::initTaps()
{
}

void PulseAudioHardware::shutdownTaps()
{
}

void PulseAudioHardware::sinkInputAppeared(const PulseSinkInput&, pid_t)
{
}

void PulseAudioHardware::connectionChanged(bool)
{
}

std::optional<PulsePropertyValue> PulseAudioHardware::readTapProperty(AudioObjectID, const AudioPropertyAddress&)
{
    return std::nullopt;
}

// The output id stays as the caller passed it, so it means nothing unless the status is checked
// first.
OSStatus PulseAudioHardware::createProcessTap(const TapDescription&, AudioObjectID&)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::destroyProcessTap(AudioObjectID)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::createAggregateDevice(const QVariantMap&, AudioObjectID&)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::createIOProc(AudioObjectID, AudioDeviceIOBlock, AudioDeviceIOProcID&)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::destroyIOProc(AudioObjectID, AudioDeviceIOProcID)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::startDevice(AudioObjectID, AudioDeviceIOProcID)
{
    return statusUnsupported;
}

OSStatus PulseAudioHardware::stopDevice(AudioObjectID, AudioDeviceIOProcID)
{
    return statusUnsupported;
}

int PulseAudioHardware::removeStaleTaps()
{
    return 0;
}
