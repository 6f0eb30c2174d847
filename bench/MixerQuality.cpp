// What turning an application down costs the listener and the machine, on a
// private sound server (PulseAudio or PipeWire's PulseAudio server, as
// TESSERMOOR_TEST_SOUND_SERVER says) with the mixer engine running in this
// process and copies of paplay standing in for applications:
// - two players of the same tone, one in each channel, one turned down to
//   50 % through the engine, recorded for 60 s (TESSERMOOR_MIXER_SECONDS):
//   the dips of each (100 ms blocks below 70 % of the median) and the
//   turned-down tone's amplitude against 0.5³ of its amplitude at 100 %;
// - the same two playing bursts: how far the turned-down player's burst
//   edges move against the untouched player's when it is turned down;
// - with 1, 5 and 20 applications playing: the CPU this process and the
//   server take with every application at 100 %, at 50 %, and at 50 % with
//   the meters shown, over 10 s each (TESSERMOOR_MIXER_CPU_SECONDS).
//   bench_mixer_quality
#include "Alerts/NotchInboxStore.h"
#include "Audio/MixerEngine.h"
#include "Foundation/Preferences.h"
#include "ProcessCpu.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/PulseAudioHardware.h"
#include "support/FakePointerButtons.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWorkspace.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"
#include "support/ToneBlocks.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr double pairFrequency = 440;
constexpr double edgeFrequency = 1000;
constexpr double burstPeriod = 0.5; // seconds; 500 whole cycles, so every burst starts at a zero crossing
constexpr int appCounts[] = {1, 5, 20};

// A stand-in application: a copy of paplay in a folder of its own.
struct Player {
    QString program;
    QProcess process;
};

// CPU of one core, in percent, over one measured stretch.
struct Cpu {
    double program = 0;
    double server = 0;
};

// What one run of the pair heard.
struct Quality {
    int dipsDown = 0;
    int dipsUntouched = 0;
    double heard = 0; // the turned-down tone's amplitude against its amplitude at 100 %
    // The turned-down player's burst edges against the untouched one's,
    // at 100 % and at 50 %.
    double offsetFullMs = 0;
    double offsetDownMs = 0;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Frames where a burst starts in one channel of a recording: the first
// sample above a quarter of the channel's peak after 10 ms below it.
std::vector<size_t> burstEdges(const std::vector<float>& stereo, size_t channel)
{
    float peak = 0;
    for (size_t i = channel; i < stereo.size(); i += 2)
        peak = std::max(peak, std::fabs(stereo[i]));
    const float threshold = peak / 4;
    const size_t quietFrames = ToneBlocks::sampleRate / 100;
    std::vector<size_t> edges;
    std::optional<size_t> lastLoud;
    for (size_t frame = 0; frame < stereo.size() / 2; ++frame) {
        if (std::fabs(stereo[2 * frame + channel]) < threshold)
            continue;
        if (lastLoud && frame - *lastLoud > quietFrames)
            edges.push_back(frame);
        lastLoud = frame;
    }
    return edges;
}

// The median offset in milliseconds of the left channel's burst edges
// from the right channel's nearest ones; nothing without edges in both.
std::optional<double> edgeOffsetMs(const std::vector<float>& stereo)
{
    const std::vector<size_t> left = burstEdges(stereo, 0);
    const std::vector<size_t> right = burstEdges(stereo, 1);
    if (left.empty() || right.empty())
        return std::nullopt;
    std::vector<double> offsets;
    for (const size_t edge : left) {
        double nearest = 1e9;
        for (const size_t other : right)
            if (std::fabs(double(edge) - double(other)) < std::fabs(nearest))
                nearest = double(edge) - double(other);
        offsets.push_back(nearest * 1000 / ToneBlocks::sampleRate);
    }
    return ToneBlocks::median(offsets);
}

class Bench {
public:
    Bench(int seconds, int cpuSeconds)
        : m_seconds(seconds)
        , m_cpuSeconds(cpuSeconds)
    {}

    bool setUp()
    {
        if (!m_pulse.isRunning() || !m_hardware.isConnected()) {
            std::fprintf(stderr, "bench_mixer_quality: no private sound server\n");
            return false;
        }
        const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
        for (int i = 0; i < appCounts[std::size(appCounts) - 1]; ++i) {
            const QString place = m_folder.filePath(QStringLiteral("app%1").arg(i));
            auto player = std::make_unique<Player>();
            player->program = place + QStringLiteral("/paplay");
            if (!QDir().mkpath(place) || !QFile::copy(paplay, player->program)) {
                std::fprintf(stderr, "bench_mixer_quality: cannot copy paplay\n");
                return false;
            }
            m_players.push_back(std::move(player));
        }
        m_engine.start();
        return true;
    }

    QString serverName() const { return PrivatePulse::serverName(m_pulse.server()); }

    std::optional<Quality> pair()
    {
        Player& down = *m_players[0];
        Player& untouched = *m_players[1];
        Quality quality;
        const QString folder = m_folder.path();
        // Burst edges at 100 % and at 50 %: what turning down adds.
        play(down, PrivatePulse::writeBursts(folder, 0.5, 600, edgeFrequency, burstPeriod, PrivatePulse::Channels::Left));
        play(untouched,
             PrivatePulse::writeBursts(folder, 0.5, 600, edgeFrequency, burstPeriod, PrivatePulse::Channels::Right));
        if (!setLevel({&down, &untouched}, 1.0f))
            return fail("the players did not play at 100 %");
        const auto before = edgeOffsetMs(record(3000));
        if (!setLevel({&down}, 0.5f))
            return fail("the player was not turned down");
        const auto after = edgeOffsetMs(record(3000));
        if (!before || !after)
            return fail("no burst edges heard");
        quality.offsetFullMs = *before;
        quality.offsetDownMs = *after;

        // A steady tone in each channel, one turned down.
        const double toneSeconds = m_seconds + 60.0;
        play(down, PrivatePulse::writeTone(folder, 0.5, toneSeconds, pairFrequency, 0, PrivatePulse::Channels::Left));
        play(untouched,
             PrivatePulse::writeTone(folder, 0.5, toneSeconds, pairFrequency, 0, PrivatePulse::Channels::Right));
        if (!setLevel({&down, &untouched}, 1.0f))
            return fail("the tones did not play at 100 %");
        const double full = ToneBlocks::median(ToneBlocks::blocks(record(1000), pairFrequency, 0));
        if (!setLevel({&down}, 0.5f))
            return fail("the tone was not turned down");
        const std::vector<float> heard = record(m_seconds * 1000);
        const std::vector<double> downBlocks = ToneBlocks::blocks(heard, pairFrequency, 0);
        const std::vector<double> untouchedBlocks = ToneBlocks::blocks(heard, pairFrequency, 1);
        if (downBlocks.size() < size_t(m_seconds) * 9 || full <= 0)
            return fail("the recording stalled");
        quality.dipsDown = ToneBlocks::dips(downBlocks);
        quality.dipsUntouched = ToneBlocks::dips(untouchedBlocks);
        quality.heard = ToneBlocks::median(downBlocks) / full;
        stopPlayers();
        return quality;
    }

    // CPU with `count` applications playing: all at 100 %, all at 50 %, and
    // all at 50 % with their meters shown.
    std::optional<std::array<Cpu, 3>> cpu(int count)
    {
        std::vector<Player*> playing;
        for (int i = 0; i < count; ++i) {
            Player& player = *m_players[size_t(i)];
            // Each its own tone, swelling so its meter keeps moving.
            play(player, PrivatePulse::writeTone(m_folder.path(), 0.5, 3 * m_cpuSeconds + 90.0, 300.0 + 37.0 * i,
                                                 0.5 + 0.1 * i));
            playing.push_back(&player);
        }
        std::array<Cpu, 3> result;
        if (!setLevel(playing, 1.0f))
            return fail("the applications did not play at 100 %");
        result[0] = measure();
        if (!setLevel(playing, 0.5f))
            return fail("the applications were not turned down");
        result[1] = measure();
        m_engine.setMetersShown(true);
        if (!waitFor([&] { return sourceOutputs() == count; }))
            return fail("the meters did not start");
        result[2] = measure();
        m_engine.setMetersShown(false);
        if (!waitFor([&] { return sourceOutputs() == 0; }))
            return fail("the meters did not stop");
        stopPlayers();
        return result;
    }

    void finish()
    {
        m_engine.stop();
        stopPlayers();
    }

private:
    static std::nullopt_t fail(const char* what)
    {
        std::fprintf(stderr, "bench_mixer_quality: %s\n", what);
        return std::nullopt;
    }

    void play(Player& player, const QString& file)
    {
        player.process.kill();
        player.process.waitForFinished();
        // A second buffered on the server, so a player that waits for its
        // turn on a busy machine does not drop out on its own.
        player.process.start(player.program, {QStringLiteral("--latency-msec=1000"), file});
        player.process.waitForStarted();
    }

    void stopPlayers()
    {
        for (auto& player : m_players) {
            player->process.kill();
            player->process.waitForFinished();
        }
    }

    QString idOf(const Player& player) const { return QStringLiteral("path:") + player.program; }

    // Sets each player's level through the engine once the engine sees it
    // play; true once the server has every stream at that level.
    bool setLevel(const std::vector<Player*>& players, float level)
    {
        for (Player* player : players) {
            const auto playing = [&] {
                for (const AudioApp& app : m_engine.apps())
                    if (app.id == idOf(*player) && app.isPlaying)
                        return true;
                return false;
            };
            if (!waitFor(playing))
                return false;
            m_engine.applyVolume(level, idOf(*player));
        }
        const int percent = qRound(level * 100);
        const bool done = waitFor([&] {
            for (Player* player : players) {
                const auto input = m_pulse.sinkInputOfProcess(player->process.processId());
                if (!input || PrivatePulse::channelPercents(*input) != QList<int>{percent, percent})
                    return false;
            }
            return true;
        });
        QTest::qWait(300); // the level reaches what is recorded
        return done;
    }

    int sourceOutputs() const
    {
        return int(m_pulse.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                       .value_or(QString())
                       .count(QLatin1Char('\n')));
    }

    // A recording without its first block, which holds the recorder's own start.
    std::vector<float> record(int milliseconds) const
    {
        const int startMs = int(ToneBlocks::blockFrames * 1000 / ToneBlocks::sampleRate);
        std::vector<float> recording = m_pulse.record(startMs + milliseconds).value_or(std::vector<float>());
        recording.erase(recording.begin(),
                        recording.begin() + std::ptrdiff_t(std::min(recording.size(), 2 * ToneBlocks::blockFrames)));
        return recording;
    }

    // CPU over one stretch, after the state settles, with the main loop turning.
    Cpu measure()
    {
        QTest::qWait(2000);
        const QList<qint64> program{QCoreApplication::applicationPid()};
        const QList<qint64> server = m_pulse.serverProcessIds();
        const auto programBefore = cpuSeconds(program);
        const auto serverBefore = cpuSeconds(server);
        QTest::qWait(m_cpuSeconds * 1000);
        const auto programAfter = cpuSeconds(program);
        const auto serverAfter = cpuSeconds(server);
        if (!programBefore || !programAfter || !serverBefore || !serverAfter)
            return {-1, -1};
        return {100 * (*programAfter - *programBefore) / m_cpuSeconds,
                100 * (*serverAfter - *serverBefore) / m_cpuSeconds};
    }

    int m_seconds;
    int m_cpuSeconds;
    PrivatePulse m_pulse;
    PulseAudioHardware m_hardware;
    LinuxProcessInfo m_processes;
    QTemporaryDir m_folder;
    Preferences m_preferences{m_folder.filePath(QStringLiteral("prefs.conf"))};
    FakeSystemNotifications m_notifications;
    NotchInboxStore m_inbox{m_notifications};
    FakeWorkspace m_workspace;
    FakePointerButtons m_buttons;
    MixerEngine m_engine{MixerEngine::Dependencies{&m_hardware, &m_processes, &m_preferences, &m_inbox, &m_workspace,
                                                   &m_buttons}};
    std::vector<std::unique_ptr<Player>> m_players;
};

int secondsFrom(const char* variable, int otherwise)
{
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariableIntValue(variable) : otherwise;
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedHome home;
    QCoreApplication app(argc, argv);
    const int seconds = secondsFrom("TESSERMOOR_MIXER_SECONDS", 60);
    const int cpuSeconds = secondsFrom("TESSERMOOR_MIXER_CPU_SECONDS", 10);
    if (seconds <= 0 || cpuSeconds <= 0) {
        std::fprintf(stderr, "usage: [TESSERMOOR_MIXER_SECONDS=60] [TESSERMOOR_MIXER_CPU_SECONDS=10] "
                             "[TESSERMOOR_TEST_SOUND_SERVER=pulseaudio|pipewire] bench_mixer_quality\n");
        return 2;
    }
    Bench bench(seconds, cpuSeconds);
    if (!bench.setUp())
        return 1;
    const auto quality = bench.pair();
    if (!quality)
        return 1;
    const QByteArray server = bench.serverName().toUtf8();
    std::printf("%s: two players of one tone, one turned down to 50 %% through the engine, %d s:\n", server.constData(),
                seconds);
    std::printf("  dips, turned down against untouched  %3d vs %3d   (target: equal)\n", quality->dipsDown,
                quality->dipsUntouched);
    std::printf("  heard amplitude                       %.4f of full = %.3f x 0.5^3   (target: within 2 %%)\n",
                quality->heard, quality->heard / 0.125);
    std::printf("  latency added by turning down        %+6.2f ms   (burst edges against the untouched player's: %+.2f ms "
                "at 100 %%, %+.2f ms at 50 %%; target 0)\n",
                quality->offsetDownMs - quality->offsetFullMs, quality->offsetFullMs, quality->offsetDownMs);
    std::printf("%s: CPU of one core over %d s, every application at 100 %%, at 50 %%, and at 50 %% metered\n"
                "(program: this process with the engine; server: its daemons; per app: the change from the column\n"
                "before over the applications playing; target per metered application <= 0.3 %%):\n",
                server.constData(), cpuSeconds);
    std::printf("  apps | program  100 %%   50 %%  ratio  metered  per app: down  metered | server  100 %%   50 %%  ratio"
                "  metered  per metered app\n");
    bool met = quality->dipsDown <= quality->dipsUntouched && std::fabs(quality->heard / 0.125 - 1) <= 0.02;
    for (const int count : appCounts) {
        const auto cpu = bench.cpu(count);
        if (!cpu)
            return 1;
        const auto& [full, down, metered] = *cpu;
        const auto ratio = [](double value, double base) { return base > 0 ? value / base : 0.0; };
        const double perMetered = (metered.program - down.program) / count;
        std::printf("  %4d | %13.2f %5.2f %6.2f %8.2f %14.3f %8.3f | %12.2f %5.2f %6.2f %8.2f %16.3f\n", count,
                    full.program, down.program, ratio(down.program, full.program), metered.program,
                    (down.program - full.program) / count, perMetered, full.server, down.server,
                    ratio(down.server, full.server), metered.server, (metered.server - down.server) / count);
        met = met && perMetered <= 0.3;
    }
    bench.finish();
    return met ? 0 : 1;
}
