/*
 * Starts a private PulseAudio or PipeWire server, makes "speakers" its default sink and questions
 * it through the pactl and parec programs. The constructor fixes the server kind and runtime
 * folder, then calls start(). start() sets m_running when it succeeds, and shutdown() and crash()
 * clear it, so one object can end its server and start it again. PulseAudio detaches from the test
 * and is tracked by its pid file, while PipeWire's daemons stay children in m_daemons, in start
 * order. The tone writers need no server: they compute samples and wrap them as WAV files.
 */
#include "support/PrivatePulse.h"

#include "support/PrivateSessionBus.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int serverStartTimeoutMs = 20000; // a busy machine starts daemons slowly

} // namespace

// Any value other than "pipewire", or none, gives PulseAudio. The constructor stores the answer,
// so changing the variable later does not affect a restart of the same object.
PrivatePulse::Server PrivatePulse::chosenServer()
{
    return qEnvironmentVariable("TESSERMOOR_TEST_SOUND_SERVER") == QStringLiteral("pipewire") ? Server::PipeWire
                                                                                              : Server::PulseAudio;
}

QString PrivatePulse::serverName(Server server)
{
    return server == Server::PipeWire ? QStringLiteral("pipewire") : QStringLiteral("pulseaudio");
}

PrivatePulse::PrivatePulse()
    : m_server(chosenServer())
{
    // XDG_RUNTIME_DIR must already name the test's private folder: it is read only here, and the
    // sockets, pid file and logs are all looked for under it.
    m_runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QDir().mkpath(m_runtimeDir);
    QFile::setPermissions(m_runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // PULSE_SERVER takes precedence over the socket in the runtime folder, so an inherited value
    // would send pactl and parec to another server.
    qunsetenv("PULSE_SERVER");
    start();
}

// Defined here rather than in the header, since destroying the unique_ptr members needs the
// complete PrivateSessionBus and QProcess types, which the header only declares.
PrivatePulse::~PrivatePulse()
{
    shutdown();
}

// Does nothing and returns true while the server runs, so a repeated call starts no second one. A
// failure only leaves a warning and m_running false.
bool PrivatePulse::start()
{
    if (m_running)
        return true;
    m_running = m_server == Server::PipeWire ? startPipeWire() : startPulseAudio();
    if (!m_running)
        qWarning() << "the private" << serverName(m_server) << "server did not start";
    return m_running;
}

bool PrivatePulse::startPulseAudio()
{
    // With --daemonize=yes the started process is only a launcher that exits once the daemon has
    // detached, so waiting for its end is short and the daemon outlives this local QProcess. -n
    // skips the default startup script, leaving just the modules loaded here, and an idle time of
    // -1 keeps the daemon alive without clients.
    QProcess daemon;
    daemon.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                  QStringLiteral("--disallow-exit=no"), QStringLiteral("--load=module-native-protocol-unix"),
                  // As on a desktop: an application's output and level are remembered for its next stream.
                  QStringLiteral("--load=module-stream-restore"),
                  QStringLiteral("--load=module-null-sink sink_name=speakers format=float32le rate=48000 channels=2")});
    if (!daemon.waitForFinished(serverStartTimeoutMs))
        return false;
    // The launcher's exit code is not looked at; an answer to "pactl info" decides whether the
    // server is up. The short 2000 ms limit lets a hanging try give way to the next one.
    if (!waitUntil([&] { return pactl({QStringLiteral("info")}, 2000).has_value(); }, serverStartTimeoutMs))
        return false;
    return makeSpeakersTheOutput();
}

// PipeWire, its session manager and its PulseAudio server, each a child of
// the test with its output in the runtime folder. The session manager wants a
// session bus; a private one keeps it off the machine's.
bool PrivatePulse::startPipeWire()
{
    // The bus is made once and kept through shutdown() and crash(), so daemons started again get
    // the same address.
    if (!m_bus)
        m_bus = std::make_unique<PrivateSessionBus>(false);
    // Names the stage that failed and passes the result on. Chained with || and &&, the stages run
    // strictly in order and stop at the first failure.
    const auto step = [](const char* what, bool done) {
        if (!done)
            qWarning("pipewire: %s failed", what);
        return done;
    };
    if (!step("the session bus", m_bus->isRunning()) || !step("pipewire", startDaemon(QStringLiteral("pipewire"))))
        return false;
    // A killed daemon leaves its socket file behind: the new one is up once
    // the socket answers, not once it exists.
    const QString socket = m_runtimeDir + QStringLiteral("/pipewire-0");
    const auto answers = [&socket] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(500);
    };
    if (!step("pipewire's socket", waitUntil(answers, serverStartTimeoutMs)))
        return false;
    // Both are clients of the pipewire daemon, so they start only after its socket has answered.
    if (!step("wireplumber", startDaemon(QStringLiteral("wireplumber")))
        || !step("pipewire-pulse", startDaemon(QStringLiteral("pipewire-pulse"))))
        return false;
    if (!step("the first answer",
              waitUntil([&] { return pactl({QStringLiteral("info")}, 2000).has_value(); }, serverStartTimeoutMs)))
        return false;
    // PipeWire's own fallback sink goes as soon as this one exists. A busy
    // session manager can refuse the first try; a try that timed out may
    // still have made the sink.
    const auto loadSpeakers = [&] {
        // Looking before loading keeps a retry from adding a second null sink when the earlier try
        // worked but reported failure.
        return sinkNames().contains(QStringLiteral("speakers"))
            || pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=speakers"), QStringLiteral("format=float32le"),
                      QStringLiteral("rate=48000"), QStringLiteral("channels=2")})
                   .has_value();
    };
    return step("the speakers sink", waitUntil(loadSpeakers, serverStartTimeoutMs))
        && step("speakers as the default", makeSpeakersTheOutput());
}

// Starts one PipeWire program as a child and appends it to m_daemons. That list keeps the start
// order, which endDaemons() walks backwards.
bool PrivatePulse::startDaemon(const QString& program)
{
    auto daemon = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The bus was created without exporting its address, so each daemon is handed it explicitly.
    // PIPEWIRE_RUNTIME_DIR puts the socket where startPipeWire() probes for it, and an inherited
    // PIPEWIRE_REMOTE could point the clients at a different daemon.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_runtimeDir);
    environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    daemon->setProcessEnvironment(environment);
    const QString log = m_runtimeDir + QLatin1Char('/') + program + QStringLiteral(".log");
    // Appending lets both output streams share one log and keeps the lines from before a restart.
    daemon->setStandardOutputFile(log, QIODevice::Append);
    daemon->setStandardErrorFile(log, QIODevice::Append);
    daemon->start(program, {});
    if (!daemon->waitForStarted(serverStartTimeoutMs))
        return false;
    // Stored only once started: a program that fails to start is dropped with its unique_ptr and
    // is never among the daemons to end.
    m_daemons.push_back(std::move(daemon));
    return true;
}

// Asks for the default and then reads it back, repeating both until the server reports it, because
// a successful pactl call alone does not show that the choice took hold. On a timeout it logs the
// sinks, the server's info and the last 3000 bytes of WirePlumber's log, which is empty under
// PulseAudio.
bool PrivatePulse::makeSpeakersTheOutput()
{
    const auto isDefault = [&] {
        // The closing newline makes the match exact: a default sink called "speakers2" does not
        // count.
        return pactl({QStringLiteral("info")}).value_or(QString()).contains(QStringLiteral("Default Sink: speakers\n"));
    };
    const bool done = waitUntil(
        [&] {
            if (!sinkNames().contains(QStringLiteral("speakers")))
                return false;
            pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
            return isDefault();
        },
        serverStartTimeoutMs);
    if (!done) {
        QFile sessionLog(m_runtimeDir + QStringLiteral("/wireplumber.log"));
        const QByteArray tail = sessionLog.open(QIODevice::ReadOnly) ? sessionLog.readAll().right(3000) : QByteArray();
        qWarning().noquote() << "speakers did not become the default; sinks:" << sinkNames().join(QLatin1Char(' '))
                             << "\n" << pactl({QStringLiteral("info")}).value_or(QStringLiteral("(no answer)"))
                             << "\nwireplumber's log ends:\n" << QString::fromUtf8(tail);
    }
    return done;
}

// Polls about every 50 ms. The condition runs many times, so it must bear repetition, and its own
// running time can push the wait past timeoutMs.
bool PrivatePulse::waitUntil(const std::function<bool()>& condition, int timeoutMs) const
{
    for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        if (condition())
            return true;
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts, and a timeout of 0 still checks once.
    return condition();
}

// The daemon detached itself, so its id comes from the file it writes, not from a QProcess. A
// missing file or text that is not a number gives 0, which callers treat as no process.
qint64 PrivatePulse::pulseAudioPid() const
{
    QFile file(m_runtimeDir + QStringLiteral("/pulse/pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromLatin1(file.readAll()).trimmed().toLongLong();
}

void PrivatePulse::shutdown()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_server == Server::PipeWire) {
        // SIGTERM for PipeWire's daemons; the session bus is left running for the next start().
        endDaemons(false);
        return;
    }
    QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
    // A busy machine can take a while to let the daemon go; a new one started
    // before would find the old one still running.
    waitUntil([&] { return !QFile::exists(m_runtimeDir + QStringLiteral("/pulse/pid")); }, 15000);
}

void PrivatePulse::crash()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_server == Server::PipeWire) {
        endDaemons(true);
        return;
    }
    const qint64 pid = pulseAudioPid();
    // A pid of 0 or below would make kill() signal a whole process group, for 0 the test's own.
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGKILL);
    // The daemon is not our child; once /proc shows it dead (or reaped) its
    // pid file is stale, and a new daemon must not mistake it for a live one.
    waitUntil(
        [&] {
            // The state letter follows the parenthesised program name in the stat file, so ") Z "
            // marks a zombie: dead, but not yet reaped by its parent. A file that cannot be opened
            // means the process is gone.
            QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
            return !status.open(QIODevice::ReadOnly) || status.readAll().contains(") Z ");
        },
        15000);
    QFile::remove(m_runtimeDir + QStringLiteral("/pulse/pid"));
}

void PrivatePulse::endDaemons(bool kill)
{
    // The PulseAudio server first, so its clients see it go before the rest.
    for (auto it = m_daemons.rbegin(); it != m_daemons.rend(); ++it) {
        QProcess& daemon = **it;
        if (kill)
            daemon.kill();
        else
            daemon.terminate();
        // A daemon that ignores SIGTERM for 10 seconds is killed. Waiting also reaps the child, so
        // every process has been waited for before clear() destroys its QProcess.
        if (!daemon.waitForFinished(10000)) {
            daemon.kill();
            daemon.waitForFinished(5000);
        }
    }
    m_daemons.clear();
}

// Each row of the short list is tab-separated with the index first and the name second, so
// "3<tab>speakers<tab>…" yields "speakers". A failed pactl gives an empty list, the same as having
// no matching sink.
QStringList PrivatePulse::sinkNames(const QString& prefix) const
{
    QStringList names;
    const QString list
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).value_or(QString());
    for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = line.section(QLatin1Char('\t'), 1, 1);
        if (name.startsWith(prefix))
            names << name;
    }
    return names;
}

std::optional<QString> PrivatePulse::sinkInputOfProcess(qint64 pid) const
{
    const auto inputs = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!inputs)
        return std::nullopt;
    const QString wanted = QStringLiteral("application.process.id = \"%1\"").arg(pid);
    // Splitting removes the "Sink Input #" marker from each block, so the return below puts it
    // back. Comparing whole trimmed lines keeps the pid from matching inside some other property.
    for (const QString& block : inputs->split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts)) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        if (std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.trimmed() == wanted; }))
            return QStringLiteral("Sink Input #") + block;
    }
    return std::nullopt;
}

std::optional<QList<int>> PrivatePulse::channelPercents(const QString& sinkInput)
{
    for (const QString& raw : sinkInput.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Only a line that begins with "Volume: " counts, which passes over "Base Volume:". For
        // "Volume: front-left: 32768 / 50% / -18.06 dB, front-right: 32768 / 50% / -18.06 dB" the
        // result is 50, 50, in pactl's channel order.
        if (!line.startsWith(QStringLiteral("Volume: ")))
            continue;
        QList<int> percents;
        static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
        for (auto match = percent.globalMatch(line); match.hasNext();)
            percents << match.next().captured(1).toInt();
        return percents;
    }
    return std::nullopt;
}

bool PrivatePulse::isMuted(const QString& sinkInput)
{
    // Works on the untrimmed text: the property must start a line after exactly one tab. False
    // therefore also covers a text with no mute line at all.
    return sinkInput.contains(QStringLiteral("\n\tMute: yes"));
}

std::optional<QString> PrivatePulse::sinkOfProcess(qint64 pid) const
{
    const auto inputs = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!inputs)
        return std::nullopt;
    // Each sink input is a block: "Sink Input #n", then "Sink: <index>", …,
    // the properties with application.process.id among them.
    const QString wanted = QStringLiteral("application.process.id = \"%1\"").arg(pid);
    // The sink line comes before the properties in a block, so its index is remembered until the
    // process id turns up. Clearing it at each new block keeps one stream's sink from being
    // credited to the next.
    QString sinkIndex;
    bool found = false;
    for (const QString& raw : inputs->split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("Sink Input #")))
            sinkIndex.clear();
        else if (line.startsWith(QStringLiteral("Sink: ")))
            sinkIndex = line.mid(6);
        else if ((found = line == wanted))
            break;
    }
    if (!found || sinkIndex.isEmpty())
        return std::nullopt;
    const QString sinks
        = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).value_or(QString());
    for (const QString& line : sinks.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Turns the index into a name by comparing the whole first field, so index 1 does not
        // match the row of sink 10.
        if (line.section(QLatin1Char('\t'), 0, 0) == sinkIndex)
            return line.section(QLatin1Char('\t'), 1, 1);
    }
    return std::nullopt;
}

// Returns nothing alike when pactl cannot start, runs out of time, crashes or exits with an error.
// On a timeout the process is killed and waited for, so none is left running when the QProcess is
// destroyed.
std::optional<QString> PrivatePulse::pactl(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<std::vector<float>> PrivatePulse::record(int milliseconds, const QString& source) const
{
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), source, QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=2"), QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")});
    if (!recorder.waitForStarted(3000))
        return std::nullopt;
    // parec hands its output over in large blocks and may take a while to
    // start, so read until `milliseconds` of audio (float32, stereo, 48 kHz)
    // arrived rather than for a fixed time.
    const qsizetype wanted = qsizetype(milliseconds) * 48 * 2 * qsizetype(sizeof(float));
    QDeadlineTimer deadline(milliseconds + 5000);
    QByteArray raw;
    // The spare 5 seconds cover a slow start. Once they are used up each wait shrinks to 1 ms, so
    // the loop ends at the first pause in the data.
    while (raw.size() < wanted && recorder.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
        raw += recorder.readAllStandardOutput();
    recorder.kill();
    recorder.waitForFinished(3000);
    // Cuts what the last block brought beyond the wanted length. After a stall the recording is
    // shorter, and the division below drops an incomplete float at its end.
    raw.truncate(std::min(raw.size(), wanted));
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

// Returns -1 when the recorder did not start, which differs from the 0 of silence; a recording
// that brought no samples also gives 0.
double PrivatePulse::recordPeak(int milliseconds, const QString& source) const
{
    const std::optional<std::vector<float>> samples = record(milliseconds, source);
    if (!samples)
        return -1;
    double peak = 0;
    for (const float sample : *samples)
        peak = std::max(peak, double(std::fabs(sample)));
    return peak;
}

namespace {

// Writes 16-bit stereo 48 kHz samples as a WAV file; the path, or nothing.
QString writeWav(const QString& path, const QByteArray& pcm)
{
    const int rate = 48000;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QDataStream stream(&file);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    // The RIFF size counts everything after its own field: 36 header bytes plus the samples. The
    // format fields below say PCM, 2 channels, 48000 frames and 192000 bytes per second, 4 bytes
    // per frame and 16 bits per sample.
    stream << quint32(36 + pcm.size());
    stream.writeRawData("WAVEfmt ", 8);
    stream << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4)
           << quint16(16);
    stream.writeRawData("data", 4);
    stream << quint32(pcm.size());
    stream.writeRawData(pcm.constData(), int(pcm.size()));
    return path;
}

// Stereo 16-bit samples of a sine whose loudness (0…1) at each frame
// `loudness` gives.
QByteArray sineSamples(double peak, double seconds, double frequency, PrivatePulse::Channels channels,
                       const std::function<double(int)>& loudness)
{
    const int rate = 48000;
    const int frames = int(seconds * rate);
    QByteArray pcm;
    // Four bytes per frame, two 16-bit samples: 0.25 seconds makes 12000 frames and 48000 bytes.
    pcm.resize(qsizetype(frames) * 4);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        // The phase comes from the frame number, so the sine runs on unchanged beneath the
        // loudness. Peak times loudness must stay within 1 to fit 16 bits; a crest at 0.5 is
        // 16383.5, rounded to 16384.
        const auto value = qint16(std::lround(std::sin(2 * M_PI * frequency * i / rate) * peak * loudness(i) * 32767.0));
        out[2 * i] = qToLittleEndian(channels == PrivatePulse::Channels::Right ? qint16(0) : value);
        out[2 * i + 1] = qToLittleEndian(channels == PrivatePulse::Channels::Left ? qint16(0) : value);
    }
    return pcm;
}

} // namespace

QString PrivatePulse::writeTone(const QString& folder, double peak, double seconds, double frequency, double swell,
                                Channels channels)
{
    const int rate = 48000;
    const QByteArray pcm = sineSamples(peak, seconds, frequency, channels, [&](int i) {
        // The cosine starts at 1, so a swelling tone begins at 0.55 - 0.45 = 0.1 of the peak and
        // reaches 1.0 half a cycle later. With a swell of 2 Hz that is at frame 12000.
        return swell > 0 ? 0.55 - 0.45 * std::cos(2 * M_PI * swell * i / rate) : 1.0;
    });
    // The parameters are part of the file name, so different tones can share a folder.
    return writeWav(QStringLiteral("%1/tone-%2-%3-%4-%5-%6.wav")
                        .arg(folder)
                        .arg(peak)
                        .arg(seconds)
                        .arg(frequency)
                        .arg(swell)
                        .arg(int(channels)),
                    pcm);
}

QString PrivatePulse::writeBursts(const QString& folder, double peak, double seconds, double frequency,
                                  double period, Channels channels)
{
    // A period of 0.5 seconds is 24000 frames, the first 12000 of them sounding. The minimum of 2
    // avoids a remainder by zero and leaves at least one sounding frame.
    const int periodFrames = std::max(2, int(period * 48000));
    const QByteArray pcm = sineSamples(peak, seconds, frequency, channels,
                                       [&](int i) { return i % periodFrames < periodFrames / 2 ? 1.0 : 0.0; });
    return writeWav(QStringLiteral("%1/bursts-%2-%3-%4-%5-%6.wav")
                        .arg(folder)
                        .arg(peak)
                        .arg(seconds)
                        .arg(frequency)
                        .arg(period)
                        .arg(int(channels)),
                    pcm);
}

QList<qint64> PrivatePulse::serverProcessIds() const
{
    QList<qint64> pids;
    if (!m_running)
        return pids;
    if (m_server == Server::PulseAudio) {
        if (const qint64 pid = pulseAudioPid(); pid > 0)
            pids << pid;
        return pids;
    }
    // Children that QProcess no longer reports as running are left out, so the list can be shorter
    // than the set that was started.
    for (const auto& daemon : m_daemons)
        if (daemon->state() == QProcess::Running)
            pids << daemon->processId();
    return pids;
}
