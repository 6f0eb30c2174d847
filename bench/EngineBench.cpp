// One refreshApps (catalogue snapshot, list, reconcile, silence watch), one
// in which an application stops or starts playing (so its row moves in the
// engine's list model) and one pullMeters tick with 100 applications owning
// 400 process objects on the fake audio server, beside one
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
constexpr int objectsPerApp = 4;

// 100 applications with 4 process objects each; every fourth one is lowered
// to half volume, so it runs a tap.
struct Rig : FakeEngineServices {
    MixerEngine engine{dependencies()};

    Rig()
    {
        // Shaped as on Linux: desktop entries are files, so there is no bundle folder to walk.
        processes.extension.clear();
        processes.prefixes = {QStringLiteral("/usr/libexec/"), QStringLiteral("/usr/lib/systemd/")};
        hardware.addOutputDevice(100, QStringLiteral("speakers"), QStringLiteral("Speakers"));
        hardware.setDefaultOutputDevice(100);
        LevelStore levels(preferences);
        AudioObjectID object = 1000;
        for (int app = 0; app < appCount; ++app) {
            const QString id = QStringLiteral("org.example.app%1").arg(app);
            if (app % 4 == 0)
                levels.set(id, 0.5f, false);
            const QString entry = QStringLiteral("/usr/share/applications/%1.desktop").arg(id);
            for (int process = 0; process < objectsPerApp; ++process) {
                const pid_t pid = 2000 + app * objectsPerApp + process;
                processes.addApplication(pid, entry, id, QStringLiteral("Application %1").arg(appCount - app));
                processes.paths[pid] = QStringLiteral("/opt/app%1/bin/app%1").arg(app);
                hardware.addProcess(object++, pid, process == 0);
            }
        }
        engine.refreshApps();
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
    run.counters["taps"] = double(rig->engine.sessions().size());
}

void refreshWithOneMove(benchmark::State& run)
{
    // The first process object of the application in the middle of the list.
    const AudioObjectID object = 1000 + appCount / 2 * objectsPerApp;
    bool playing = true;
    for (auto _ : run) {
        playing = !playing;
        rig->hardware.setUInt32(object, {AudioCodes::processIsRunningOutput}, playing ? 1 : 0);
        rig->engine.refreshApps();
    }
    rig->hardware.setUInt32(object, {AudioCodes::processIsRunningOutput}, 1);
    rig->engine.refreshApps();
}

void meterTick(benchmark::State& run)
{
    float peak = 0.5f;
    for (auto _ : run) {
        // New peaks every tick, as a playing tap delivers them.
        peak = peak > 0.4f ? 0.3f : 0.5f;
        for (const auto& [id, session] : rig->engine.sessions())
            session.tap->state().blockPeak.store(peak, std::memory_order_relaxed);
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
    if (setup.engine.apps().size() != size_t(appCount) || setup.engine.sessions().size() != size_t(appCount / 4)) {
        std::fprintf(stderr, "setup failed: %zu apps, %zu taps\n", setup.engine.apps().size(),
                     setup.engine.sessions().size());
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
