// CPU time the program takes while the user only looks: five applications
// play (their loudness swells, so their meters keep moving) below full
// volume, so each is tapped and metered. The program runs on a private X
// server with Qt Quick's software renderer and a private sound server, once
// with the island collapsed and once expanded on the volume module; each
// stretch is measured for 30 s (TESSERMOOR_IDLE_SECONDS) from /proc.
//   bench_idle <tessermoor binary>
#include "Audio/LevelStore.h"
#include "Foundation/Preferences.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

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

// User plus system CPU seconds of a process so far.
std::optional<double> cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis, from the state on:
    // utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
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

    // CPU share of one core over the measured stretch, or nothing when the
    // program did not reach the state asked for.
    std::optional<double> measure(bool expanded)
    {
        {
            Preferences preferences(Preferences::defaultFilePath());
            // The first run opens the island on the volume module.
            if (expanded)
                preferences.remove(QStringLiteral("didShowMixer"));
            else
                preferences.setValue(QStringLiteral("didShowMixer"), true);
        }
        std::vector<std::unique_ptr<QProcess>> playing;
        for (qsizetype i = 0; i < m_tones.size(); ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(m_folder.filePath(players[i].name), {m_tones[i]});
            playing.push_back(std::move(process));
        }
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(m_binary, {});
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
        const bool ready
            = waitFor([&] { return (window = m_display.findWindow(QStringLiteral("Tessermoor"))).has_value(); }, 30000)
            && waitFor(
                  [&] {
                      return m_pulse.sinkNames(QStringLiteral("tessermoor_tap_")).size()
                          == qsizetype(std::size(players));
                  },
                  30000)
            && waitFor([&] { return (m_display.geometry(*window).value_or(QRect()).height() > 300) == expanded; },
                       30000);
        if (!ready) {
            std::fprintf(stderr, "bench_idle: the program did not show the island %s with five tapped players\n",
                         expanded ? "expanded" : "collapsed");
            return std::nullopt;
        }
        QThread::sleep(3); // start-up settles
        const auto before = cpuSeconds(program.processId());
        QThread::sleep(m_seconds);
        const auto after = cpuSeconds(program.processId());
        if (!before || !after || program.state() != QProcess::Running)
            return std::nullopt;
        return 100.0 * (*after - *before) / m_seconds;
    }

private:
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
    const QString binary = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TESSERMOOR_BINARY");
    const int seconds = qEnvironmentVariableIsSet("TESSERMOOR_IDLE_SECONDS")
        ? qEnvironmentVariableIntValue("TESSERMOOR_IDLE_SECONDS")
        : 30;
    if (binary.isEmpty() || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_idle <tessermoor binary>\n");
        return 2;
    }
    Bench bench(binary, seconds);
    if (!bench.setUp())
        return 1;
    const auto collapsed = bench.measure(false);
    const auto expanded = bench.measure(true);
    if (!collapsed || !expanded)
        return 1;
    std::printf("CPU of one core over %d s, software renderer, five applications playing with moving meters:\n",
                seconds);
    std::printf("  collapsed                      %5.2f %%\n", *collapsed);
    std::printf("  expanded on the volume module  %5.2f %%  (target <= 5 %%; %.1fx collapsed)\n", *expanded,
                *collapsed > 0 ? *expanded / *collapsed : 0.0);
    return *expanded <= 5.0 ? 0 : 1;
}
