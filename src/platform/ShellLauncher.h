#pragma once

#include <QString>

// Runs a user's shell command line as a process of its own.
class ShellLauncher {
public:
    virtual ~ShellLauncher() = default;

    // Starts "<shell> -lc <command>" detached: it is not waited for and its
    // output is not read. False when the process could not be started.
    virtual bool launch(const QString& command) = 0;
};
