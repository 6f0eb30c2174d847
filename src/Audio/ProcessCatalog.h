#pragma once

#include "platform/AudioHardware.h"
#include "platform/ProcessInfo.h"

#include <QString>

#include <optional>
#include <vector>

// One application that owns playback streams.
struct DiscoveredApp {
    QString id; // bundle id, "path:<path>" or "pid:<pid>"
    QString name;
    std::optional<QString> iconPath;
    std::vector<AudioStream> streams; // by ascending index
    bool isPlaying = false;

    bool operator==(const DiscoveredApp&) const = default;
};

// Groups the sound server's playback streams into the applications that own them.
namespace ProcessCatalog {

std::vector<DiscoveredApp> snapshot(AudioHardware& hardware, ProcessInfo& processes);

// The --dump-audio text: one line per application, each ending in a line feed.
QString dumpLines(const std::vector<DiscoveredApp>& apps);

} // namespace ProcessCatalog
