#pragma once

#include "platform/InstanceChannel.h"

// What a start asks of the instance already running: a plain start opens
// its island, `--toggle` opens or closes it, `--open <module>` opens it on
// that module.
namespace InstanceRequests {

inline const QString show = QStringLiteral("show");
inline const QString toggle = QStringLiteral("toggle");
inline const QString open = QStringLiteral("open");

// Sends `command` to the running instance and says on stderr why it was
// not done; returns the exit status.
int forward(InstanceChannel& channel, const InstanceChannel::Command& command);

// With no display to start an island on, only a running instance can do it.
int forwardWithoutDisplay(int argc, char** argv, const InstanceChannel::Command& command);

} // namespace InstanceRequests
