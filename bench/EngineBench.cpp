// One refreshApps (catalogue snapshot, list, outside changes, reconcile), one
// in which an application stops or starts playing (so its row moves in the
// engine's list model) and one pullMeters tick with 100 applications owning
// 400 streams on the fake sound server, all metered, beside one
// ProcessCatalog::snapshot alone, measured in the same run; prints
// microseconds and ratios.
#include "Audio/LevelStore.h"
#include "Audio/ProcessCatalog.h"
#include "BestTimes.h"
#include "support/FakeEngineServices.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int appCount = 100;
constexpr int streamsPerApp = 4;

// 100 applications with 4 streams each (one playing); every fourth one is
// lowered to half volume.
struct Rig : FakeEngineServices {
    MixerEngine engine{dependencies()};

    Rig()
    {
        // Shaped as on Linux: desktop entries are files, so there is no bundle folder to walk.
        processes.extension.clear();
        processes.prefixes = {QStringLiteral("/usr/libexec/"), QStringLiteral("/usr/lib/systemd/")};
        hardware.addOutput(QStringLiteral("speakers"), QStringLiteral("Speakers"));
        LevelStore levels(preferences);
        StreamIndex stream = 1000;
        for (int app = 0; app < appCount; ++app) {
            const QString id = QStringLiteral("org.example.app%1").arg(app);
            if (app % 4 == 0)
                levels.set(id, 0.5f, false);
            const QString entry = QStringLiteral("/usr/share/applications/%1.desktop").arg(id);
            for (int process = 0; process < streamsPerApp; ++process) {
                const pid_t pid = 2000 + app * streamsPerApp + process;
                processes.addApplication(pid, entry, id, QStringLiteral("Application %1").arg(appCount - app));
                processes.paths[pid] = QStringLiteral("/opt/app%1/bin/app%1").arg(app);
                hardware.addStream(stream++, pid, process == 0);
            }
        }
        engine.refreshApps();
        engine.setMetersShown(true);
        for (int round = 0; round < 3; ++round) {
            queue.sync([] {});
            QCoreApplication::processEvents();
        }
    }
};

Rig* rig = nullptr;

void snapshotAlone(benchmark::State& run)
{
    for (auto _ : run)
        benchmark::DoNotOptimize(ProcessCatalog::snapshot(rig->hardware, rig->processes));
}

void refreshAndReconcile(benchmark::State& run)
{
    for (auto _ : run)
        rig->engine.refreshApps();
    run.counters["apps"] = double(rig->engine.apps().size());
}

void refreshWithOneMove(benchmark::State& run)
{
    // The playing stream of the application in the middle of the list.
    const StreamIndex stream = 1000 + appCount / 2 * streamsPerApp;
    bool playing = true;
    for (auto _ : run) {
        playing = !playing;
        rig->hardware.setPlaying(stream, playing);
        rig->engine.refreshApps();
    }
    rig->hardware.setPlaying(stream, true);
    rig->engine.refreshApps();
}

void meterTick(benchmark::State& run)
{
    float peak = 0.5f;
    for (auto _ : run) {
        // New peaks every tick, as the meters of playing streams deliver them.
        peak = peak > 0.4f ? 0.3f : 0.5f;
        for (StreamIndex stream = 1000; stream < 1000 + appCount * streamsPerApp; stream += streamsPerApp)
            rig->hardware.setPeak(stream, peak);
        rig->engine.pullMeters();
    }
}

} // namespace

BENCHMARK(snapshotAlone);
BENCHMARK(refreshAndReconcile);
BENCHMARK(refreshWithOneMove);
BENCHMARK(meterTick);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Rig setup;
    rig = &setup;
    if (setup.engine.apps().size() != size_t(appCount) || setup.hardware.meteredStreams().size() != size_t(appCount)) {
        std::fprintf(stderr, "setup failed: %zu apps, %zu metered streams\n", setup.engine.apps().size(),
                     setup.hardware.meteredStreams().size());
        return 1;
    }
    BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    setup.engine.stop();
    const double snapshot = reporter.nanoseconds["snapshotAlone"] / 1000;
    const double refresh = reporter.nanoseconds["refreshAndReconcile"] / 1000;
    const double moving = reporter.nanoseconds["refreshWithOneMove"] / 1000;
    const double meters = reporter.nanoseconds["meterTick"] / 1000;
    if (snapshot <= 0 || refresh <= 0 || moving <= 0 || meters <= 0)
        return 1;
    std::printf("snapshot alone: %.1f us (baseline)\n", snapshot);
    std::printf("refreshApps + reconcile: %.1f us, ratio to snapshot %.2f (target <= 1000 us)\n", refresh,
                refresh / snapshot);
    std::printf("refreshApps with one row moving: %.1f us, ratio to snapshot %.2f (target <= 1000 us)\n", moving,
                moving / snapshot);
    std::printf("pullMeters tick: %.2f us, ratio to snapshot %.4f (target <= 20 us)\n", meters, meters / snapshot);
    return 0;
}
