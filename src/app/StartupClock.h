#pragma once

// How long each stage of the program's start takes, on the monotonic clock,
// for "tessermoor.startup.debug=true" in QT_LOGGING_RULES. Each mark logs
// the time since the process started and since the mark before it, with
// the CPU time all threads used meanwhile, so a slow start shows where it
// spends its time and whether it computed or waited. With the category off a mark
// costs one check.
namespace StartupClock {

// Starts the clock; main() calls it first.
void begin();

// Logs `stage` as done now. Callable from any thread. The first mark also
// logs how long the process took to reach main() (loading its libraries),
// as far as the kernel's start time of the process, in clock ticks, tells.
void mark(const char* stage);

} // namespace StartupClock
