#pragma once

#include "platform/AudioHardware.h"
#include "platform/ProcessInfo.h"

#include <QString>

#include <optional>
#include <vector>

// One application that owns audio process objects.
struct DiscoveredApp {
    QString id; // bundle id, "path:<path>" or "pid:<pid>"
    QString name;
    std::optional<QString> iconPath;
    std::vector<AudioObjectID> processObjectIDs; // ascending, no duplicates
    bool isPlaying = false;

    bool operator==(const DiscoveredApp&) const = default;
};

// Groups the audio server's process objects into the applications that own them.
namespace ProcessCatalog {

std::vector<DiscoveredApp> snapshot(AudioHardware& hardware, ProcessInfo& processes);

// The --dump-audio text: one line per application, each ending in a line feed.
QString dumpLines(const std::vector<DiscoveredApp>& apps);

} // namespace ProcessCatalog
