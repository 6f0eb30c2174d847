#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// Keeps each benchmark's best real time per iteration, in nanoseconds, over
// its repetitions (the one least disturbed by other work on the machine), so
// that a figure and its baseline compare fairly.
class BestTimesReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const double time = run.GetAdjustedRealTime();
            auto [entry, added] = nanoseconds.try_emplace(run.run_name.function_name, time);
            if (!added)
                entry->second = std::min(entry->second, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the registered benchmarks with their repetitions interleaved, so a busy
// machine slows a figure and its baseline alike; later arguments may
// override this.
inline void runInterleaved(int argc, char** argv, BestTimesReporter& reporter)
{
    std::vector<char*> arguments(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
