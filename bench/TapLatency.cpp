// Latency a tap adds, and the CPU time it costs, on a private PulseAudio
// daemon. Two players play the same click train: A on the left channel, B
// (never tapped) on the right. One continuous recording of the speakers'
// monitor covers a stretch with A untapped and a stretch with A tapped at
// gain 1.0; in each stretch the lag of A behind B is found by
// cross-correlating the click train folded over its period. The added
// latency is the difference of the two lags; B cancels whatever the server
// does to the recording's timeline.
#include "Audio/AppTap.h"
#include "Audio/AudioObjects.h"
#include "platform/linux/PulseAudioHardware.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr int period = rate / 5; // a click every 200 ms
constexpr double clickSeconds = 12.0;

// 16-bit stereo WAV of a click train on one channel (0 left, 1 right).
QString writeClicks(const QString& folder, int channel)
{
    const int frames = int(clickSeconds * rate);
    std::vector<qint16> samples(size_t(frames) * 2, 0);
    for (int start = 0; start + 96 < frames; start += period) {
        for (int i = 0; i < 96; ++i) { // 2 ms of 3 kHz under a Hann window
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / 96);
            samples[size_t(start + i) * 2 + size_t(channel)]
                = qint16(std::lround(0.5 * 32767 * window * std::sin(2 * M_PI * 3000.0 * i / rate)));
        }
    }
    const QString path = QStringLiteral("%1/clicks-%2.wav").arg(folder).arg(channel);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const quint32 bytes = quint32(samples.size() * sizeof(qint16));
    QDataStream stream(&file);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    stream << quint32(36 + bytes);
    stream.writeRawData("WAVEfmt ", 8);
    stream << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4)
           << quint16(16);
    stream.writeRawData("data", 4);
    stream << bytes;
    for (qint16 sample : samples)
        stream << sample;
    return path;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<AudioObjectID> processesOf(AudioHardware& hardware, qint64 pid)
{
    std::vector<AudioObjectID> found;
    for (AudioObjectID process : AudioObjects::objectIDs(hardware, AudioCodes::systemObject,
                                                         AudioCodes::processObjectList, AudioCodes::scopeGlobal)) {
        int32_t processPid = 0;
        uint32_t size = sizeof processPid;
        if (hardware.getPropertyData(process, {AudioCodes::processPID}, size, &processPid) == 0 && processPid == pid)
            found.push_back(process);
    }
    return found;
}

// One channel of the recording between two times, folded over the click period.
std::vector<double> fold(const std::vector<float>& recording, int channel, double from, double to)
{
    std::vector<double> folded(period, 0.0);
    const size_t first = size_t(from * rate);
    const size_t last = std::min(size_t(to * rate), recording.size() / 2);
    for (size_t frame = first; frame < last; ++frame)
        folded[frame % period] += recording[frame * 2 + size_t(channel)];
    return folded;
}

// The lag (in samples, -period/2…period/2) of `a` behind `b` that best aligns them.
int lagBehind(const std::vector<double>& a, const std::vector<double>& b)
{
    int best = 0;
    double bestScore = -1e300;
    for (int lag = 0; lag < period; ++lag) {
        double score = 0;
        for (int j = 0; j < period; ++j)
            score += a[size_t((j + lag) % period)] * b[size_t(j)];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best > period / 2 ? best - period : best;
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedHome home;
    QCoreApplication application(argc, argv);
    PrivatePulse pulse;
    if (!pulse.isRunning()) {
        std::fprintf(stderr, "no private PulseAudio daemon\n");
        return 1;
    }
    const QString left = writeClicks(home.path(), 0);
    const QString right = writeClicks(home.path(), 1);
    PulseAudioHardware hardware;
    const auto device = OutputDevice::current(hardware);
    if (!device)
        return 1;

    // parec writes to a file: a pipe nobody reads while this thread sleeps would stall it.
    const QString recordingPath = home.path() + QStringLiteral("/monitor.raw");
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), QStringLiteral("speakers.monitor"), QStringLiteral("--format=float32le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                    QStringLiteral("--latency-msec=10"), recordingPath});
    recorder.waitForStarted();
    QThread::msleep(300);
    QProcess tapped;
    QProcess reference;
    tapped.start(QStringLiteral("paplay"), {QStringLiteral("--device=speakers"), left});
    reference.start(QStringLiteral("paplay"), {QStringLiteral("--device=speakers"), right});
    std::vector<AudioObjectID> processes;
    for (int attempt = 0; attempt < 200 && processes.empty(); ++attempt) {
        QThread::msleep(10);
        processes = processesOf(hardware, tapped.processId());
    }
    if (processes.empty())
        return 1;

    // Untapped for 4 s, tapped for 5 s; the first second of each is left out.
    QThread::msleep(1000);
    const double idleStart = cpuSeconds();
    QThread::msleep(3000);
    const double idleCpu = (cpuSeconds() - idleStart) / 3.0;
    std::optional<AppTap> tap;
    tap.emplace(hardware, processes, *device, 1.0f, QStringLiteral("Clicks"));
    QThread::msleep(1000);
    const double tapStart = cpuSeconds();
    QThread::msleep(4000);
    const double tapCpu = (cpuSeconds() - tapStart) / 4.0;
    tap.reset();
    recorder.terminate();
    recorder.waitForFinished();
    tapped.kill();
    reference.kill();
    tapped.waitForFinished();
    reference.waitForFinished();

    QFile recorded(recordingPath);
    if (!recorded.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray raw = recorded.readAll();
    std::vector<float> recording(size_t(raw.size()) / sizeof(float));
    std::memcpy(recording.data(), raw.constData(), recording.size() * sizeof(float));
    const double seconds = double(recording.size()) / 2 / rate;
    // Where the tap began in the recording is not known exactly (the server
    // delivers the monitor in bursts), so the lag is measured per second:
    // the first seconds are untapped, the last ones tapped.
    std::vector<double> lags;
    for (double from = 0.5; from + 1.0 <= seconds; from += 1.0)
        lags.push_back(lagBehind(fold(recording, 0, from, from + 1.0), fold(recording, 1, from, from + 1.0)) * 1000.0
                       / rate);
    if (lags.size() < 4) {
        std::fprintf(stderr, "recording too short: %.2f s\n", seconds);
        return 1;
    }
    std::printf("lag of the tapped player behind the reference, per second of the recording (ms):");
    for (double lag : lags)
        std::printf(" %.2f", lag);
    std::printf("\nlatency added by a tap: %.2f ms (target <= 30 ms)\n", lags.back() - lags.front());
    std::printf("CPU time of the program: %.2f ms per second of tapped audio (untapped: %.2f ms/s)\n", tapCpu * 1000.0,
                idleCpu * 1000.0);
    return 0;
}
