#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

// An output device's volume is the average of its channels. Setting it scales
// every channel by one factor, so the balance between them stays: left 0.4 and
// right 0.8 set to 0.3 become 0.2 and 0.4. When the balance is uneven the
// loudest channel stops at full, and the average then stays below what was
// asked. Channels that are all silent have no balance left to keep and all
// take the new volume. Channels may start above full (a server that allows
// amplification); the result never does.
inline std::vector<float> balancedChannelVolumes(std::vector<float> channels, float volume)
{
    const float target = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (channels.empty())
        return channels;
    const float loudest = *std::max_element(channels.begin(), channels.end());
    const float average = std::accumulate(channels.begin(), channels.end(), 0.0f) / float(channels.size());
    if (!(average > 0) || !(loudest > 0)) {
        std::fill(channels.begin(), channels.end(), target);
        return channels;
    }
    const float factor = std::min(target / average, 1.0f / loudest);
    for (float& channel : channels)
        channel = std::clamp(channel * factor, 0.0f, 1.0f);
    return channels;
}
