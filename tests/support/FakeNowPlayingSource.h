#pragma once

#include "Foundation/MainQueue.h"
#include "platform/NowPlayingSource.h"

#include <QElapsedTimer>

#include <vector>

// A media session whose track the test sets; it records every request (with
// its time since construction) and every command.
class FakeNowPlayingSource : public NowPlayingSource {
public:
    FakeNowPlayingSource() { clock.start(); }

    bool bind() override { return reachable; }

    void requestInfo(InfoHandler handler) override
    {
        requestTimes.push_back(clock.elapsed());
        MainQueue::async([handler = std::move(handler), answer = track] { handler(answer); });
    }

    void sendCommand(uint32_t command) override { commands.push_back(command); }

    bool reachable = true;
    std::optional<NowPlayingTrack> track;
    std::vector<qint64> requestTimes;
    std::vector<uint32_t> commands;
    QElapsedTimer clock;
};
