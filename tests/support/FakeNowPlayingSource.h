#pragma once

#include "Foundation/MainQueue.h"
#include "platform/NowPlayingSource.h"

#include <QElapsedTimer>

#include <vector>

// A media session whose track the test sets; it records every request (with
// its time since construction) and every command, and answers commands at
// once or when the test says.
class FakeNowPlayingSource : public NowPlayingSource {
public:
    FakeNowPlayingSource() { clock.start(); }

    bool bind() override { return reachable; }

    void requestInfo(InfoHandler handler) override
    {
        requestTimes.push_back(clock.elapsed());
        MainQueue::async([handler = std::move(handler), answer = track] { handler(answer); });
    }

    void sendCommand(uint32_t command, CommandDone done) override
    {
        commands.push_back(command);
        heldReplies.push_back(std::move(done));
        if (!holdReplies)
            answerCommands();
    }

    std::vector<NowPlayingPlayer> players() const override { return playerList; }
    void choose(const QString& playerID) override { chosen.push_back(playerID); }

    // Answers every command sent so far, later on the main thread.
    void answerCommands()
    {
        for (CommandDone& done : heldReplies)
            MainQueue::async(std::move(done));
        heldReplies.clear();
    }

    bool reachable = true;
    // Commands stay unanswered until answerCommands.
    bool holdReplies = false;
    std::vector<CommandDone> heldReplies;
    std::optional<NowPlayingTrack> track;
    std::vector<qint64> requestTimes;
    std::vector<uint32_t> commands;
    std::vector<NowPlayingPlayer> playerList;
    std::vector<QString> chosen;
    QElapsedTimer clock;
};
