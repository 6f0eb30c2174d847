/*
 * Lifts the soft descriptor limit as far as an unprivileged process may, and logs a failure rather
 * than stopping the program.
 */
#include "platform/ProcessLimits.h"

#include "Foundation/Logging.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace ProcessLimits {

std::optional<unsigned long long> raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        qCWarning(lcPlatform) << "cannot read the descriptor limit:" << std::strerror(errno);
        return std::nullopt;
    }
    if (limit.rlim_cur == limit.rlim_max)
        return limit.rlim_cur;
    // The hard limit is kept: 1024 soft and 4096 hard become 4096 for both, and 4096 is returned.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        qCWarning(lcPlatform) << "cannot raise the descriptor limit:" << std::strerror(errno);
        return limit.rlim_cur;
    }
    return raised.rlim_cur;
}

} // namespace ProcessLimits
