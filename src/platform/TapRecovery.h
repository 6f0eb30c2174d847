#pragma once

#include <QString>

// Undoing a run's taps after that run died. Every tap the program creates is
// marked with the run that made it, so a helper process that outlives a
// crashed run can give the captured applications back to the output device
// without touching the taps of any other run.
namespace TapRecovery {

// This process's run marker, the same for every tap it creates.
QString currentRun();

// Connects to the sound server (waiting at most `connectTimeoutMs`), moves
// every stream in `run`'s tap sinks back to the output device and removes
// those sinks. Returns how many it removed, or -1 when no server answered.
int restoreRun(const QString& run, int connectTimeoutMs = 3000);

} // namespace TapRecovery
