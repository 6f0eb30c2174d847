// Frames the island draws while it opens (0.24 s) and closes (0.18 s), on a
// private X server with Qt Quick's software renderer (which has no vertical
// sync to wait for), against the frames the display shows meanwhile, and
// the CPU each opening and closing takes against a minimal Qt Quick window
// that redraws on every frame it animates for 0.24 s (bench_quick_window
// --animate), measured in the same run. Fails unless an opening draws between
// 0.8 and 1.25 times the display's frames and a closing at most 1.25 times.
//   bench_opening <tessermoor binary> [<bench_quick_window binary>]
#include "BenchPrograms.h"
#include "Foundation/Preferences.h"
#include "ProcessCpu.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstdio>
#include <numeric>
#include <optional>
#include <tuple>

namespace {

constexpr int openings = 8;
constexpr double openingSeconds = 0.24;
constexpr double closingSeconds = 0.18;
// Frames drawn against the display's, for an opening (both bounds) and a
// closing (the upper one).
constexpr double fewestFrames = 0.8;
constexpr double mostFrames = 1.25;

double mean(const QList<double>& values)
{
    return values.isEmpty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// Frame counts from lines such as "... 14 frames in 0.241 s at 60.0 Hz ...",
// and the CPU of each animation where the line gives it (", CPU 12.5 ms").
struct Counts {
    QList<double> frames;
    QList<double> cpuMs;
    double refreshRate = 0;
};

void readCounts(const QString& text, const QString& prefix, Counts& counts)
{
    const QRegularExpression line(
        QRegularExpression::escape(prefix)
        + QStringLiteral("(\\d+) frames in [\\d.]+ s(?: at ([\\d.]+) Hz)?(?:, CPU ([\\d.]+) ms)?"));
    counts.frames.clear();
    counts.cpuMs.clear();
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        counts.frames << match.captured(1).toDouble();
        if (!match.captured(2).isEmpty())
            counts.refreshRate = match.captured(2).toDouble();
        if (!match.captured(3).isEmpty())
            counts.cpuMs << match.captured(3).toDouble();
    }
}

// The island's openings and closings.
struct Island {
    Counts opening;
    Counts closing;
};

QProcessEnvironment softwareRendering()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessermoor.ui.frames.debug=true"));
    return environment;
}

std::optional<Counts> baseline(const QString& binary)
{
    QProcess window;
    window.setProcessEnvironment(softwareRendering());
    window.start(binary, {QStringLiteral("--animate"), QString::number(openings)});
    if (!window.waitForFinished(60000)) {
        window.kill();
        window.waitForFinished();
        return std::nullopt;
    }
    Counts counts;
    readCounts(QString::fromUtf8(window.readAllStandardOutput()), QStringLiteral("window: "), counts);
    if (counts.frames.size() != openings)
        return std::nullopt;
    return counts;
}

// Opens and closes the island `openings` times with clicks on its ear; the
// CPU of each opening and closing is the program's from the click until the
// animation's end is logged.
std::optional<Island> island(const QString& binary, PrivateDisplay& display)
{
    {
        Preferences preferences(Preferences::defaultFilePath());
        preferences.setValue(QStringLiteral("islandStyle"), QStringLiteral("notch"));
        preferences.setValue(QStringLiteral("didShowMixer"), true);
    }
    QProcess program;
    program.setProcessEnvironment(softwareRendering());
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(binary, {});
    const auto stop = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(30000))
            program.kill();
    });
    std::optional<QString> window;
    if (!QTest::qWaitFor([&] { return (window = display.findWindow(QStringLiteral("Tessermoor"))).has_value(); },
                         30000))
        return std::nullopt;
    QRect collapsed;
    if (!QTest::qWaitFor([&] { return !(collapsed = display.geometry(*window).value_or(QRect())).isEmpty(); }, 30000))
        return std::nullopt;
    const QPoint ear(collapsed.right() - 12, collapsed.center().y());
    QString log;
    Island counts;
    QList<double> cpu[2]; // closing, opening
    for (int i = 0; i < 2 * openings; ++i) {
        const bool opening = i % 2 == 0;
        const auto before = cpuSeconds(program.processId());
        if (!before || !display.click(ear))
            return std::nullopt;
        const bool arrived = QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(program.readAllStandardError());
                readCounts(log, QStringLiteral("opening animation: "), counts.opening);
                readCounts(log, QStringLiteral("closing animation: "), counts.closing);
                const QRect frame = display.geometry(*window).value_or(QRect());
                return counts.opening.frames.size() == i / 2 + 1 && (frame == collapsed) != opening
                    && counts.closing.frames.size() == (i + 1) / 2;
            },
            30000);
        const auto after = cpuSeconds(program.processId());
        if (!arrived || !after)
            return std::nullopt;
        cpu[opening] << 1000 * (*after - *before);
    }
    counts.opening.cpuMs = cpu[1];
    counts.closing.cpuMs = cpu[0];
    return counts;
}

QString times(double value, double baseline)
{
    return baseline > 0 ? QStringLiteral("%1x").arg(value / baseline, 0, 'f', 2) : QStringLiteral("-");
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    const BenchPrograms programs = BenchPrograms::fromArguments(argc, argv);
    if (programs.island.isEmpty()) {
        std::fprintf(stderr, "usage: bench_opening <tessermoor binary> [<bench_quick_window binary>]\n");
        return 2;
    }
    PrivateSessionBus bus;
    PrivatePulse pulse;
    PrivateDisplay display;
    if (!bus.isRunning() || !pulse.isRunning() || !display.isRunning()) {
        std::fprintf(stderr, "bench_opening: no private session bus, sound server or X server\n");
        return 1;
    }
    const auto minimal = baseline(programs.window);
    const auto opened = island(programs.island, display);
    if (!minimal || !opened || opened->opening.refreshRate <= 0) {
        std::fprintf(stderr, "bench_opening: %s did not animate as asked\n", minimal ? "the island" : "the baseline");
        return 1;
    }
    const double rate = opened->opening.refreshRate;
    const double baseFrames = mean(minimal->frames);
    const double baseCpu = mean(minimal->cpuMs);
    std::printf("One opening (%.2f s) and closing (%.2f s) of the island, software renderer on Xvfb at %.1f Hz, "
                "mean of %d:\n",
                openingSeconds, closingSeconds, rate, openings);
    std::printf("  minimal Qt Quick window, 0.24 s  %5.1f frames, CPU %5.1f ms (baseline, this run)\n", baseFrames,
                baseCpu);
    bool withinBounds = true;
    for (const auto& [name, counts, seconds, lowest] :
         {std::tuple{"opening", &opened->opening, openingSeconds, fewestFrames},
          std::tuple{"closing", &opened->closing, closingSeconds, 0.0}}) {
        const double shown = rate * seconds;
        const double drawn = mean(counts->frames);
        const double ratio = drawn / shown;
        withinBounds = withinBounds && ratio >= lowest && ratio <= mostFrames;
        std::printf("  island %s                  %5.1f frames against the display's %.1f: %.2fx (target %.2f-%.2f), "
                    "%s the baseline; CPU %5.1f ms, %s the baseline\n",
                    name, drawn, shown, ratio, lowest, mostFrames, qPrintable(times(drawn, baseFrames)),
                    mean(counts->cpuMs), qPrintable(times(mean(counts->cpuMs), baseCpu)));
    }
    return withinBounds ? 0 : 1;
}
