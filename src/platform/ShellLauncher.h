#pragma once

#include <QString>

#include <functional>

// Runs a user's shell command line as a process of its own.
class ShellLauncher {
public:
    // How a command ended: its exit status (-1 when it did not exit by
    // itself) and the first line it wrote to its error output.
    struct Outcome {
        int exitStatus = 0;
        QString firstErrorLine;

        bool operator==(const Outcome&) const = default;
    };
    using Finished = std::function<void(const Outcome&)>;

    virtual ~ShellLauncher() = default;

    // Starts "<shell> -lc <command>" detached: it outlives the program and is
    // never waited for. `finished`, when given, runs on the main thread once
    // the command ends (not at all if the program ends first). False when
    // the process could not be started.
    virtual bool launch(const QString& command, Finished finished = {}) = 0;
};
