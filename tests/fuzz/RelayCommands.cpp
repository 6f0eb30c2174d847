#include "fuzz/FuzzMixer.h"
#include "fuzz/FuzzTargets.h"

#include "Companion/CompanionRelay.h"
#include "Share/ServiceReply.h"

// The input is the body of a sync reply: the commands the phone left.
int fuzzRelayCommands(const uint8_t* data, size_t size)
{
    const ServiceReply reply = ServiceReply::fromHttp(200, fuzzBytes(data, size));
    FuzzMixer mixer;
    for (const QJsonObject& command : CompanionRelay::commands(reply)) {
        const int before = mixer.calls;
        CompanionRelay::apply(command, mixer);
        FUZZ_CHECK(mixer.calls - before <= 1); // one command, at most one change
    }
    return 0;
}
