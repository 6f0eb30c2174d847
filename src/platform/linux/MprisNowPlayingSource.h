#pragma once

#include "Foundation/RepeatedFailures.h"
#include "platform/NowPlayingSource.h"
#include "platform/PlayerChoice.h"
#include "platform/linux/DesktopEntries.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

class QDBusMessage;
class QDBusPendingCall;

// Media sessions as MPRIS players on the D-Bus session bus. Every call is
// asynchronous with a short timeout, so a player that hangs never holds up
// the main thread; replies that arrive after this object is gone are dropped.
class MprisNowPlayingSource : public QObject, public NowPlayingSource {
    Q_OBJECT

public:
    explicit MprisNowPlayingSource(QObject* parent = nullptr);

    bool bind() override;
    void requestInfo(InfoHandler handler) override;
    void sendCommand(uint32_t command, CommandDone done) override;
    std::vector<NowPlayingPlayer> players() const override { return m_players; }
    void choose(const QString& playerID) override;

    // A player's track from its answer to GetAll on the player interface
    // (a{sv}, as the bus delivers it or as a map): from "Metadata" the
    // xesam:title, the first xesam:artist, the xesam:album and the
    // mpris:artUrl, each empty when missing or of another type; rate 1 when "PlaybackStatus" is
    // "Playing", else 0. No desktop entry.
    static NowPlayingTrack trackFromProperties(const QVariant& properties);

    // Longest wait for one player's reply.
    static constexpr int replyTimeoutMs = 500;

private:
    struct Player {
        QString service;
        NowPlayingTrack track;
        bool isPlaying = false;
        QString identity; // from the root interface
    };
    struct Survey;
    using PlayerHandler = std::function<void(std::optional<Player>)>;

    // Finds the player to show (see PlayerChoice) and hands it to `handler`.
    void resolve(PlayerHandler handler);
    void askPlayer(const std::shared_ptr<Survey>& survey, std::size_t index);
    void finish(const Survey& survey);
    NowPlayingPlayer described(const Player& player);
    void callPlayer(const QString& service, const QString& method, CommandDone done);
    void watch(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> onReply);

    bool m_connected = false;
    PlayerChoice m_choice;
    QString m_shown; // the player whose track was handed out last
    std::vector<NowPlayingPlayer> m_players;
    DesktopEntries m_entries;
    RepeatedFailures m_failures;
};
