#pragma once

#include "Audio/AppTap.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One running tap of the mixer and what it was made for.
struct TapSession {
    std::shared_ptr<AppTap> tap;
    QString appName; // for the warning when its server goes
    std::vector<AudioObjectID> processIDs; // exactly as the application listed them
    QString deviceUID; // the output device the tap plays to
    bool heardAudio = false; // the tap has delivered a peak above 0.0008
    std::optional<qint64> silentSince; // monotonic milliseconds
    int rebuilds = 0; // silence rebuilds of this application so far
};
