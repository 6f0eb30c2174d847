/*
 * Ranks by the start of the name alone: "enp3s0" gives 1, while "docker0" matches no prefix and
 * gives nothing.
 */
#include "platform/NetworkInterfaces.h"

std::optional<int> NetworkInterfaces::lanRank(const QString& name)
{
    if (name.startsWith(QLatin1String("wl")))
        return 0;
    if (name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth")))
        return 1;
    if (name.startsWith(QLatin1String("br")))
        return 3;
    return std::nullopt;
}
