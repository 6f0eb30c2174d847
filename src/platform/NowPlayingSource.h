#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the desktop's current media session reports about its track.
struct NowPlayingTrack {
    QString title;
    QString artist;
    QString album;
    QString bundleID; // the player's desktop entry
    double playbackRate = 0.0; // 1 while playing, 0 otherwise
    QString artUrl = {}; // the track's picture: a file or web address, or empty
    QString playerID = {}; // the player that reports it (see NowPlayingPlayer)

    bool operator==(const NowPlayingTrack&) const = default;
};

// One media player the desktop runs.
struct NowPlayingPlayer {
    QString id; // stable while the player runs
    QString name; // what the player calls itself
    QString desktopFile = {}; // its desktop entry's path (for its icon), or empty
    bool isPlaying = false;

    bool operator==(const NowPlayingPlayer&) const = default;
};

// The desktop's current media session: its track and its transport commands.
// Main thread only.
class NowPlayingSource {
public:
    // Command numbers understood by sendCommand.
    static constexpr uint32_t togglePlayPause = 2;
    static constexpr uint32_t nextTrack = 4;
    static constexpr uint32_t previousTrack = 5;

    using InfoHandler = std::function<void(std::optional<NowPlayingTrack>)>;
    using CommandDone = std::function<void()>;

    virtual ~NowPlayingSource() = default;

    // Binds to the media sessions again; false when they cannot be reached at
    // all, in which case neither operation below does anything.
    virtual bool bind() = 0;
    // Hands the current track to `handler` later on the main thread, or
    // nothing when no session is there.
    virtual void requestInfo(InfoHandler handler) = 0;
    // Sends one of the command numbers above at once to the session whose
    // track was handed out last (else the current one), and calls `done` on
    // the main thread once the session answered or the wait for it ran out.
    // That session is then the one the user controls.
    virtual void sendCommand(uint32_t command, CommandDone done) = 0;
    // Every player seen when the last track was handed out, in a stable order.
    virtual std::vector<NowPlayingPlayer> players() const = 0;
    // The user picked this player: its track is handed out from now on.
    virtual void choose(const QString& playerID) = 0;
};
