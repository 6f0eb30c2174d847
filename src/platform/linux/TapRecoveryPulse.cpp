/*
 * Gives this process one random run id, made on first use, and removes a given run's taps over a
 * new PulseAudioHardware connection.
 */
#include "platform/TapRecovery.h"

#include "platform/linux/PulseAudioHardware.h"

#include <QUuid>

namespace TapRecovery {

QString currentRun()
{
    static const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return run;
}

int restoreRun(const QString& run, int connectTimeoutMs)
{
    PulseAudioHardware hardware(connectTimeoutMs);
    if (!hardware.isConnected())
        return -1;
    return hardware.removeRunTaps(run);
}

} // namespace TapRecovery
