#pragma once

#include <optional>

namespace ProcessLimits {

// Raises the process's soft limit on open descriptors to its hard limit, so a
// crowd of network clients cannot use up the few a desktop session starts
// with. Returns the soft limit now in force; nothing when it cannot be read.
std::optional<unsigned long long> raiseDescriptorLimit();

} // namespace ProcessLimits
