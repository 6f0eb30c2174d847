// One refreshApps (catalogue snapshot, list, outside changes, reconcile), one
// in which an application stops or starts playing (so its row moves in the
// engine's list model) and one pullMeters tick with 100 applications owning
// 400 streams on the fake sound server, all metered, beside one
// ProcessCatalog::snapshot alone, measured in the same run; prints
// microseconds and ratios. Then the desktop-entry lookups of one catalogue
// refresh (20 applications, 300 entries: each process looked up by id and
// by executable) from the index against the linear scan it replaced.
#include "Audio/LevelStore.h"
#include "Audio/ProcessCatalog.h"
#include "BestTimes.h"
#include "platform/linux/DesktopEntries.h"
#include "support/FakeEngineServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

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

constexpr int entryCount = 300;
constexpr int entryApps = 20;

// 300 desktop entries in a folder of their own (and no system folder), and
// the executables of 20 of them.
struct EntryFolder {
    QTemporaryDir folder;
    std::vector<QString> executables;
    std::vector<QString> ids;

    EntryFolder()
    {
        const QString applications = folder.filePath(QStringLiteral("data/applications"));
        QDir().mkpath(applications);
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(folder.filePath(QStringLiteral("system"))));
        for (int entry = 0; entry < entryCount; ++entry) {
            QFile file(applications + QStringLiteral("/org.example.app%1.desktop").arg(entry));
            if (!file.open(QIODevice::WriteOnly))
                qFatal("cannot write desktop entries");
            file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Application %1\nIcon=app%1\n"
                                      "Exec=env GDK_BACKEND=x11 /opt/app%1/bin/app%1 --new-window %U\n"
                                      "StartupWMClass=App%1Window\n")
                           .arg(entry)
                           .toUtf8());
        }
        for (int app = 0; app < entryApps; ++app) {
            const int entry = app * (entryCount / entryApps) + 7;
            executables.push_back(QStringLiteral("/opt/app%1/bin/app%1").arg(entry));
            ids.push_back(QStringLiteral("app-gnome-org.example.app%1").arg(entry)); // a scope's guess: no entry
        }
    }
};

// How lookups worked before the index: every lookup checked the folders'
// times and walked every entry, splitting its Exec line again.
class ScanningEntries {
public:
    std::optional<DesktopEntry> byID(const QString& id)
    {
        refresh();
        for (const DesktopEntry& entry : m_entries)
            if (entry.id == id)
                return entry;
        return std::nullopt;
    }

    std::optional<DesktopEntry> byExecutable(const QString& executablePath)
    {
        const QString name = QFileInfo(executablePath).fileName();
        refresh();
        for (const DesktopEntry& entry : m_entries) {
            const QString program = QFileInfo(entry.execProgram()).fileName();
            if ((!program.isEmpty() && program == name)
                || (!entry.startupWMClass.isEmpty() && entry.startupWMClass.compare(name, Qt::CaseInsensitive) == 0))
                return entry;
        }
        return std::nullopt;
    }

private:
    void refresh()
    {
        const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
        std::vector<QDateTime> stamps;
        for (const QString& folder : folders)
            stamps.push_back(QFileInfo(folder).lastModified());
        if (!m_entries.empty() && folders == m_folders && stamps == m_stamps)
            return;
        m_folders = folders;
        m_stamps = stamps;
        m_entries.clear();
        for (const QString& folder : folders)
            for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files))
                if (auto entry = DesktopEntry::read(file.filePath(), file.completeBaseName()))
                    m_entries.push_back(std::move(*entry));
    }

    QStringList m_folders;
    std::vector<QDateTime> m_stamps;
    std::vector<DesktopEntry> m_entries;
};

EntryFolder* entryFolder = nullptr;

// One refresh's lookups: each application's process by its scope's id, then by its executable.
template <typename Entries>
void lookUpEntries(benchmark::State& run, Entries& entries)
{
    for (auto _ : run) {
        for (int app = 0; app < entryApps; ++app) {
            benchmark::DoNotOptimize(entries.byID(entryFolder->ids[size_t(app)]));
            if (!entries.byExecutable(entryFolder->executables[size_t(app)]))
                run.SkipWithError("an entry was not found");
        }
    }
}

void entriesScanned(benchmark::State& run)
{
    ScanningEntries entries;
    lookUpEntries(run, entries);
}

void entriesIndexed(benchmark::State& run)
{
    DesktopEntries entries;
    lookUpEntries(run, entries);
}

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
BENCHMARK(entriesScanned);
BENCHMARK(entriesIndexed);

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
    EntryFolder entries;
    entryFolder = &entries;
    BestTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    setup.engine.stop();
    const double snapshot = reporter.nanoseconds["snapshotAlone"] / 1000;
    const double refresh = reporter.nanoseconds["refreshAndReconcile"] / 1000;
    const double moving = reporter.nanoseconds["refreshWithOneMove"] / 1000;
    const double meters = reporter.nanoseconds["meterTick"] / 1000;
    const double scanned = reporter.nanoseconds["entriesScanned"] / 1000;
    const double indexed = reporter.nanoseconds["entriesIndexed"] / 1000;
    if (snapshot <= 0 || refresh <= 0 || moving <= 0 || meters <= 0 || scanned <= 0 || indexed <= 0)
        return 1;
    std::printf("snapshot alone: %.1f us (baseline)\n", snapshot);
    std::printf("refreshApps + reconcile: %.1f us, ratio to snapshot %.2f (target <= 1000 us)\n", refresh,
                refresh / snapshot);
    std::printf("refreshApps with one row moving: %.1f us, ratio to snapshot %.2f (target <= 1000 us)\n", moving,
                moving / snapshot);
    std::printf("pullMeters tick: %.2f us, ratio to snapshot %.4f (target <= 20 us)\n", meters, meters / snapshot);
    std::printf("desktop entries, %d applications x %d entries, scanned: %.1f us (baseline)\n", entryApps, entryCount,
                scanned);
    std::printf("desktop entries, %d applications x %d entries, indexed: %.1f us, ratio to scanned %.4f\n", entryApps,
                entryCount, indexed, indexed / scanned);
    return 0;
}
