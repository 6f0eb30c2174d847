#pragma once

#include "platform/ShellLauncher.h"

#include <QList>
#include <QStringList>

// Records the command lines it was asked to start, and starts none; the
// test ends them with finish().
class FakeShellLauncher : public ShellLauncher {
public:
    QStringList launched;
    QList<Finished> running;

    bool launch(const QString& command, Finished finished = {}) override
    {
        launched << command;
        if (finished)
            running << std::move(finished);
        return true;
    }

    // The oldest running command ends so.
    void finish(const Outcome& outcome)
    {
        if (!running.isEmpty())
            running.takeFirst()(outcome);
    }
};
