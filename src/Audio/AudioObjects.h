#pragma once

#include "platform/AudioHardware.h"

#include <QString>

#include <optional>
#include <vector>

// Stateless reads of lists and strings from audio objects.
namespace AudioObjects {

std::vector<AudioObjectID> objectIDs(AudioHardware& hardware, AudioObjectID object, uint32_t selector, uint32_t scope);
std::optional<QString> copyString(AudioHardware& hardware, AudioObjectID object, uint32_t selector, uint32_t scope);
// "!dev (560227702)" for a printable four-character status, else the decimal number.
QString describe(OSStatus status);

} // namespace AudioObjects
