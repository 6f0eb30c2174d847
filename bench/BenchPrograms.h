#pragma once

#include <QCoreApplication>
#include <QString>

// The programs the window benchmarks start: the island (the first argument,
// else $TESSERMOOR_BINARY) and the baseline Qt Quick window (the second,
// else bench_quick_window beside the benchmark). Needs the application
// object.
struct BenchPrograms {
    QString island;
    QString window;

    static BenchPrograms fromArguments(int argc, char** argv)
    {
        return {argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TESSERMOOR_BINARY"),
                argc > 2 ? QString::fromLocal8Bit(argv[2])
                         : QCoreApplication::applicationDirPath() + QStringLiteral("/bench_quick_window")};
    }
};
