/*
 * Turns raw property reads into ready values, folding a refused read into an empty list or
 * nullopt, and renders status codes as text for messages.
 */
#include "Audio/AudioObjects.h"

namespace AudioObjects {

std::vector<AudioObjectID> objectIDs(AudioHardware& hardware, AudioObjectID object, uint32_t selector, uint32_t scope)
{
    const AudioPropertyAddress address{selector, scope, 0};
    uint32_t size = 0;
    if (hardware.getPropertyDataSize(object, address, size) != 0 || size == 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), 0);
    if (ids.empty())
        return {}; // fewer bytes than one id
    // Rounded down to whole ids: with four-byte ids, 10 reported bytes give 2 ids and a read of 8
    // bytes.
    uint32_t readSize = uint32_t(ids.size() * sizeof(AudioObjectID));
    if (hardware.getPropertyData(object, address, readSize, ids.data()) != 0)
        return {};
    return ids;
}

std::optional<QString> copyString(AudioHardware& hardware, AudioObjectID object, uint32_t selector, uint32_t scope)
{
    QString value;
    if (hardware.getStringProperty(object, {selector, scope, 0}, value) != 0 || value.isNull())
        return std::nullopt;
    return value;
}

QString describe(OSStatus status)
{
    const auto bits = uint32_t(status);
    QString code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Goes from the highest byte down, so 0x21646576 gives "!dev"; a single unprintable byte,
        // as in status 0, turns the whole result into the plain number.
        const auto byte = char((bits >> shift) & 0xFF);
        if (byte < 0x20 || byte > 0x7E)
            return QString::number(status);
        code += QLatin1Char(byte);
    }
    return QStringLiteral("%1 (%2)").arg(code).arg(status);
}

} // namespace AudioObjects
