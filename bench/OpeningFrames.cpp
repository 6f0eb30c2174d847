// Frames the island shows during its opening animation (0.24 s), on a
// private X server with Qt Quick's software renderer, against the display's
// frame rate and against a minimal Qt Quick window that redraws on every
// frame for the same 0.24 s (bench_quick_window --animate), measured in the
// same run.
//   bench_opening <tessermoor binary> [<bench_quick_window binary>]
#include "BenchPrograms.h"
#include "Foundation/Preferences.h"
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

namespace {

constexpr int openings = 8;
constexpr double openingSeconds = 0.24;

// Frame counts from lines such as "... 14 frames in 0.241 s ...".
struct Counts {
    QList<int> frames;
    double refreshRate = 0;

    double mean() const
    {
        return frames.isEmpty() ? 0 : double(std::accumulate(frames.begin(), frames.end(), 0)) / frames.size();
    }
};

void readCounts(const QString& text, const QString& prefix, Counts& counts)
{
    const QRegularExpression line(QRegularExpression::escape(prefix)
                                  + QStringLiteral("(\\d+) frames in [\\d.]+ s(?: at ([\\d.]+) Hz)?"));
    counts.frames.clear();
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        counts.frames << match.captured(1).toInt();
        if (!match.captured(2).isEmpty())
            counts.refreshRate = match.captured(2).toDouble();
    }
}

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

// Opens and closes the island `openings` times with clicks on its ear.
std::optional<Counts> island(const QString& binary, PrivateDisplay& display)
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
    Counts counts;
    for (int i = 0; i < 2 * openings; ++i) {
        const bool opening = i % 2 == 0;
        if (!display.click(ear))
            return std::nullopt;
        const bool arrived = QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(program.readAllStandardError());
                readCounts(log, QStringLiteral("opening animation: "), counts);
                const int shown = int(counts.frames.size());
                const QRect frame = display.geometry(*window).value_or(QRect());
                return shown == i / 2 + 1 && (frame == collapsed) != opening
                    && (opening || log.count(QStringLiteral("closing animation")) == i / 2 + 1);
            },
            30000);
        if (!arrived)
            return std::nullopt;
    }
    return counts;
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
    if (!minimal || !opened || minimal->refreshRate <= 0) {
        std::fprintf(stderr, "bench_opening: %s did not animate as asked\n", minimal ? "the island" : "the baseline");
        return 1;
    }
    const double expected = minimal->refreshRate * openingSeconds;
    const double ratio = opened->mean() / expected;
    std::printf("Frames during one opening animation (%.2f s), software renderer on Xvfb, mean of %d:\n",
                openingSeconds, openings);
    std::printf("  display's frame rate      %5.1f Hz: %.1f frames\n", minimal->refreshRate, expected);
    std::printf("  minimal Qt Quick window   %5.1f frames (baseline, this run)\n", minimal->mean());
    std::printf("  island opening            %5.1f frames: %.0f %% of the display's rate (target >= 80 %%), "
                "%.2fx the baseline\n",
                opened->mean(), 100 * ratio, minimal->mean() > 0 ? opened->mean() / minimal->mean() : 0.0);
    return ratio >= 0.8 ? 0 : 1;
}
