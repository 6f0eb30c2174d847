/*
 * Returns fixed English sentences for the user interface; each is a QStringLiteral, so a call
 * reads no state and cannot fail.
 */
#include "platform/PlatformAdvice.h"

namespace PlatformAdvice {

QString audioCapture()
{
    return QStringLiteral("Make sure a PulseAudio or PipeWire sound server is running for this user.");
}

QString loginItemFailed()
{
    return QStringLiteral("Launch at login needs a writable autostart folder (~/.config/autostart).");
}

QString loginItemNeedsApproval()
{
    return QStringLiteral("Your desktop still needs you to allow Tessermoor to start at login.");
}

} // namespace PlatformAdvice
