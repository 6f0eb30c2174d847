#pragma once

#include "platform/AudioHardware.h"

#include <QString>

#include <map>

// Giving streams back their normal level after a run died. Each run notes
// the streams it turned away from 100 % or muted (with their owners) in a
// file of its own in the runtime folder, so a helper process that outlives a
// crashed run can put them back without touching streams other programs set.
namespace StreamRecovery {

// This process's run marker.
QString currentRun();

// The run's notes: stream index → owning process.
void writeNotes(const QString& run, const std::map<StreamIndex, pid_t>& streams);
std::map<StreamIndex, pid_t> readNotes(const QString& run);

// Connects to the sound server (waiting at most `connectTimeoutMs`), puts
// every noted stream of `run` that still has its owner back to 100 % and
// unmuted, and removes the notes. Returns how many streams it wrote, or -1
// when no server answered.
int restoreRun(const QString& run, int connectTimeoutMs = 3000);

} // namespace StreamRecovery
