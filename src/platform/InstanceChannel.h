#pragma once

#include <QString>

#include <functional>
#include <optional>

// The one running instance of the program on this desktop session, and the
// requests a later start sends it ("open the island", "toggle", "open on a
// module"). The first to claim the channel is the instance; later starts
// send it their request and exit.
class InstanceChannel {
public:
    struct Command {
        QString action; // show, toggle or open
        QString argument; // the module's raw value for open
    };
    // Answers a request: nothing when done, otherwise why not.
    using Handler = std::function<std::optional<QString>(const Command&)>;

    enum class Claim {
        Owned, // this process is the instance; `handler` answers requests
        Elsewhere, // another process is
        Unavailable // no channel to claim (no session bus)
    };

    struct Reply {
        bool reached = false; // an instance answered
        std::optional<QString> refusal; // why it did not do it, or why none answered
    };

    virtual ~InstanceChannel() = default;

    virtual Claim claim(Handler handler) = 0;
    virtual Reply send(const Command& request) = 0;
};
