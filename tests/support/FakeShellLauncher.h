#pragma once

#include "platform/ShellLauncher.h"

#include <QStringList>

// Records the command lines it was asked to start, and starts none.
class FakeShellLauncher : public ShellLauncher {
public:
    QStringList launched;

    bool launch(const QString& command) override
    {
        launched << command;
        return true;
    }
};
