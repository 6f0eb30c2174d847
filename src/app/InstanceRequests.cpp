/*
 * Hands a start's command to the running instance and turns the reply into an exit status: a
 * refusal is printed on stderr and gives 1, no refusal gives 0.
 */
#include "app/InstanceRequests.h"

#include "platform/linux/SessionBusInstance.h"

#include <QCoreApplication>

#include <cstdio>

namespace InstanceRequests {

namespace {

int exitStatus(const InstanceChannel::Reply& reply)
{
    if (!reply.refusal)
        return 0;
    std::fprintf(stderr, "tessermoor: %s\n", qPrintable(*reply.refusal));
    return 1;
}

} // namespace

int forward(InstanceChannel& channel, const InstanceChannel::Command& command)
{
    return exitStatus(channel.send(command));
}

int forwardWithoutDisplay(int argc, char** argv, const InstanceChannel::Command& command)
{
    QCoreApplication app(argc, argv);
    SessionBusInstance instance;
    const InstanceChannel::Reply reply = instance.send(command);
    // exitStatus() looks only at the refusal, so whether any instance was reached has to be
    // settled first.
    if (reply.reached)
        return exitStatus(reply);
    std::fputs("tessermoor: no display to show the island on, and no tessermoor runs\n", stderr);
    return 1;
}

} // namespace InstanceRequests
