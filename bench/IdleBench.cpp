// CPU time the program takes while the user only looks. The program runs on
// a private X server with Qt Quick's software renderer and a private sound
// server: collapsed with nothing playing; then with five applications
// playing (their loudness swells, so their meters keep moving) below full
// volume, each stream turned down by the program, once collapsed and once expanded
// on the volume module. Each stretch is measured for 30 s
// (TESSERMOOR_IDLE_SECONDS) from /proc, the program's CPU and the sound
// server's; what the server takes is set against a run of the baseline
// window with as many players (at their own level), so the sum shows what
// the program costs the machine. The quiet island's resident memory
// and its start-up to the window shown are set against those of a minimal
// Qt Quick window (bench_quick_window) measured in the same run; start-up
// as the median of 7 starts of each (TESSERMOOR_IDLE_STARTS), in turns.
//   bench_idle <tessermoor binary> [<bench_quick_window binary>]
#include "Audio/LevelStore.h"
#include "BenchPrograms.h"
#include "Foundation/Preferences.h"
#include "ProcessCpu.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Player {
    QString name;
    float volume;
    double swell; // Hz
};

const Player players[] = {
    {QStringLiteral("chime-play"), 0.9f, 0.7},  {QStringLiteral("drums-play"), 0.75f, 1.3},
    {QStringLiteral("radio-play"), 0.6f, 0.4},  {QStringLiteral("synth-play"), 0.5f, 2.1},
    {QStringLiteral("voice-play"), 0.35f, 0.9},
};

// Resident memory of a process in MiB.
std::optional<double> residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return std::nullopt;
}

// What one program took over a measured stretch.
struct Usage {
    double cpuPercent = 0; // of one core
    double serverCpuPercent = 0; // the sound server's, of one core
    double residentMiB = 0; // at the end
    double startSeconds = 0; // from its start to its window shown
};

// A program the bench starts: the island in some state, or the baseline.
struct Run {
    QString binary;
    QString windowTitle;
    int players = 0; // how many of the players play meanwhile
    std::optional<bool> expanded; // the island's state, for the program
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

class Bench {
public:
    Bench(QString binary, int seconds)
        : m_binary(std::move(binary))
        , m_seconds(seconds)
    {}

    bool setUp()
    {
        if (!m_bus.isRunning() || !m_pulse.isRunning() || !m_display.isRunning()) {
            std::fprintf(stderr, "bench_idle: no private session bus, sound server or X server\n");
            return false;
        }
        // Each player is a copy of paplay under a name of its own, so each
        // is an application of its own; a copy keeps "play" in its name,
        // which makes it play a file.
        const QString player = QStandardPaths::findExecutable(QStringLiteral("pacat"));
        const double toneSeconds = m_seconds + 40.0;
        for (const Player& each : players) {
            const QString copy = m_folder.filePath(each.name);
            if (player.isEmpty() || !QFile::copy(player, copy)) {
                std::fprintf(stderr, "bench_idle: cannot copy pacat\n");
                return false;
            }
            m_tones << PrivatePulse::writeTone(m_folder.path(), 0.5, toneSeconds, 330.0 + 110.0 * m_tones.size(),
                                               each.swell);
        }
        Preferences preferences(Preferences::defaultFilePath());
        preferences.setValue(QStringLiteral("islandStyle"), QStringLiteral("notch"));
        LevelStore levels(preferences);
        for (const Player& each : players)
            levels.set(QStringLiteral("path:") + m_folder.filePath(each.name), each.volume, false);
        return true;
    }

    // The island with `players` playing, collapsed or expanded.
    Run island(int players, bool expanded) const { return {m_binary, QStringLiteral("Tessermoor"), players, expanded}; }

    // What the program took over the measured stretch, or nothing when it
    // did not reach the state asked for.
    std::optional<Usage> measure(const Run& run)
    {
        prepare(run);
        std::vector<std::unique_ptr<QProcess>> playing;
        for (qsizetype i = 0; i < run.players && i < m_tones.size(); ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(m_folder.filePath(players[i].name), {m_tones[i]});
            playing.push_back(std::move(process));
        }
        QProcess program;
        QElapsedTimer started;
        start(program, run, started);
        const auto stop = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(30000))
                program.kill();
            for (auto& process : playing) {
                process->kill();
                process->waitForFinished(5000);
            }
        });

        std::optional<QString> window;
        const bool shown = waitFor([&] { return (window = m_display.findWindow(run.windowTitle)).has_value(); }, 30000);
        Usage usage;
        usage.startSeconds = double(started.nsecsElapsed()) / 1e9;
        // The island turns the players down; the baseline leaves them be.
        const bool ready = shown
            && waitFor([&] { return (run.expanded ? turnedDownStreams() : streams()) == run.players; }, 30000)
            && (!run.expanded
                || waitFor(
                    [&] { return (m_display.geometry(*window).value_or(QRect()).height() > 300) == *run.expanded; },
                    30000));
        if (!ready) {
            std::fprintf(stderr, "bench_idle: %s did not show its window in the state asked for with %d players\n",
                         qPrintable(run.binary), run.players);
            return std::nullopt;
        }
        QThread::sleep(3); // start-up settles
        const QList<qint64> server = m_pulse.serverProcessIds();
        const auto before = cpuSeconds(program.processId());
        const auto serverBefore = cpuSeconds(server);
        QThread::sleep(m_seconds);
        const auto after = cpuSeconds(program.processId());
        const auto serverAfter = cpuSeconds(server);
        const auto resident = residentMiB(program.processId());
        if (!before || !after || !serverBefore || !serverAfter || !resident || program.state() != QProcess::Running)
            return std::nullopt;
        usage.cpuPercent = 100.0 * (*after - *before) / m_seconds;
        usage.serverCpuPercent = 100.0 * (*serverAfter - *serverBefore) / m_seconds;
        usage.residentMiB = *resident;
        return usage;
    }

    // Seconds from the program's start to its window shown, or nothing when
    // it did not show; the program is ended then.
    std::optional<double> startUp(const Run& run)
    {
        prepare(run);
        QProcess program;
        QElapsedTimer started;
        start(program, run, started);
        const bool shown = waitFor([&] { return m_display.findWindow(run.windowTitle).has_value(); }, 30000);
        const double seconds = double(started.nsecsElapsed()) / 1e9;
        program.terminate();
        if (!program.waitForFinished(30000))
            program.kill();
        if (!shown)
            return std::nullopt;
        return seconds;
    }

private:
    // Streams on the server.
    int streams() const
    {
        return int(m_pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                       .value_or(QString())
                       .count(QLatin1Char('\n')));
    }

    // Streams on the server at a level the players are stored at.
    int turnedDownStreams() const
    {
        const QString inputs = m_pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).value_or(QString());
        int count = 0;
        for (const Player& each : players)
            count += inputs.contains(QStringLiteral("/ %1% ").arg(qRound(each.volume * 100), 3)) ? 1 : 0;
        return count;
    }

    // The island's stored state for `run`.
    static void prepare(const Run& run)
    {
        if (!run.expanded)
            return;
        Preferences preferences(Preferences::defaultFilePath());
        // The first run opens the island on the volume module.
        if (*run.expanded)
            preferences.remove(QStringLiteral("didShowMixer"));
        else
            preferences.setValue(QStringLiteral("didShowMixer"), true);
    }

    static void start(QProcess& program, const Run& run, QElapsedTimer& started)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        started.start();
        program.start(run.binary, {});
    }

    QString m_binary;
    int m_seconds;
    PrivateSessionBus m_bus;
    PrivatePulse m_pulse;
    PrivateDisplay m_display;
    QTemporaryDir m_folder;
    QStringList m_tones;
};

} // namespace

int main(int argc, char** argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    const BenchPrograms programs = BenchPrograms::fromArguments(argc, argv);
    const int seconds = qEnvironmentVariableIsSet("TESSERMOOR_IDLE_SECONDS")
        ? qEnvironmentVariableIntValue("TESSERMOOR_IDLE_SECONDS")
        : 30;
    const int starts = qEnvironmentVariableIsSet("TESSERMOOR_IDLE_STARTS")
        ? qEnvironmentVariableIntValue("TESSERMOOR_IDLE_STARTS")
        : 7;
    if (programs.island.isEmpty() || seconds <= 0 || starts <= 0) {
        std::fprintf(stderr, "usage: bench_idle <tessermoor binary> [<bench_quick_window binary>]\n");
        return 2;
    }
    Bench bench(programs.island, seconds);
    if (!bench.setUp())
        return 1;
    const Run baseline{programs.window, QStringLiteral("Quick window"), 0, std::nullopt};
    const int playing = int(std::size(players));
    const auto window = bench.measure(baseline);
    // The baseline again with the players playing at their own level: what
    // the server takes to mix them whatever else runs.
    const auto windowPlaying = bench.measure({programs.window, QStringLiteral("Quick window"), playing, std::nullopt});
    const auto quiet = bench.measure(bench.island(0, false));
    const auto collapsed = bench.measure(bench.island(playing, false));
    const auto expanded = bench.measure(bench.island(playing, true));
    if (!window || !windowPlaying || !quiet || !collapsed || !expanded)
        return 1;
    // One start of each is at the mercy of whatever else the machine does:
    // the start-ups compared are the medians of `starts` starts of each,
    // the baseline and the quiet island taking turns.
    std::vector<double> windowStarts{window->startSeconds};
    std::vector<double> islandStarts{quiet->startSeconds};
    for (int i = 1; i < starts; ++i) {
        const auto windowStart = bench.startUp(baseline);
        const auto islandStart = bench.startUp(bench.island(0, false));
        if (!windowStart || !islandStart)
            return 1;
        windowStarts.push_back(*windowStart);
        islandStarts.push_back(*islandStart);
    }
    const double windowStart = median(windowStarts);
    const double islandStart = median(islandStarts);
    const double memory = quiet->residentMiB / window->residentMiB;
    const double start = islandStart / windowStart;
    // The server's share is what it takes beyond the baseline with as many
    // players playing.
    const auto added = [](const Usage& island, const Usage& base) {
        return island.serverCpuPercent - base.serverCpuPercent;
    };
    const double quietSum = quiet->cpuPercent + added(*quiet, *window);
    const double collapsedSum = collapsed->cpuPercent + added(*collapsed, *windowPlaying);
    const double expandedSum = expanded->cpuPercent + added(*expanded, *windowPlaying);
    std::printf("CPU of one core over %d s, software renderer: the program + what the sound server takes beyond the\n"
                "baseline window's run with as many players (server there: %.2f %% quiet, %.2f %% with five playing):\n",
                seconds, window->serverCpuPercent, windowPlaying->serverCpuPercent);
    std::printf("  collapsed, nothing playing     %5.2f %% %+5.2f %% (server %5.2f %%) = %5.2f %%  (target <= 0.5 %%)\n",
                quiet->cpuPercent, added(*quiet, *window), quiet->serverCpuPercent, quietSum);
    std::printf("  five applications playing with moving meters:\n");
    std::printf("  collapsed                      %5.2f %% %+5.2f %% (server %5.2f %%) = %5.2f %%\n",
                collapsed->cpuPercent, added(*collapsed, *windowPlaying), collapsed->serverCpuPercent, collapsedSum);
    std::printf("  expanded on the volume module  %5.2f %% %+5.2f %% (server %5.2f %%) = %5.2f %%  (target <= 2 %%; "
                "%.1fx collapsed)\n",
                expanded->cpuPercent, added(*expanded, *windowPlaying), expanded->serverCpuPercent, expandedSum,
                collapsedSum > 0 ? expandedSum / collapsedSum : 0.0);
    std::printf("The quiet collapsed island against a minimal Qt Quick window (baseline, this run):\n");
    std::printf("  resident memory    %6.1f MiB vs %6.1f MiB: ratio %.2f (target <= 1.5)\n", quiet->residentMiB,
                window->residentMiB, memory);
    std::printf("  start-up to shown  %6.3f s   vs %6.3f s:   ratio %.2f (target <= 2; medians of %d starts)\n",
                islandStart, windowStart, start, starts);
    std::printf("  (the baseline window takes %.2f %% of a core)\n", window->cpuPercent);
    const bool met = quietSum <= 0.5 && expandedSum <= 2.0 && memory <= 1.5 && start <= 2.0;
    return met ? 0 : 1;
}
