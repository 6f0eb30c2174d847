#include "support/PrivatePulse.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

PrivatePulse::PrivatePulse()
{
    m_runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QDir().mkpath(m_runtimeDir);
    QFile::setPermissions(m_runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qunsetenv("PULSE_SERVER");
    QProcess daemon;
    daemon.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                  QStringLiteral("--disallow-exit=no"), QStringLiteral("--load=module-native-protocol-unix"),
                  QStringLiteral("--load=module-null-sink sink_name=speakers format=float32le rate=48000 channels=2")});
    if (!daemon.waitForFinished(15000))
        return;
    for (int attempt = 0; attempt < 100 && !m_running; ++attempt) {
        m_running = pactl({QStringLiteral("info")}, 2000).has_value();
        if (!m_running)
            QThread::msleep(50);
    }
    if (m_running)
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("speakers")});
}

PrivatePulse::~PrivatePulse()
{
    shutdown();
}

void PrivatePulse::shutdown()
{
    if (!m_running)
        return;
    QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
    // A busy machine can take a while to let the daemon go; a new one started
    // before would find the old one still running.
    for (QDeadlineTimer deadline(15000);
         !deadline.hasExpired() && QFile::exists(m_runtimeDir + QStringLiteral("/pulse/pid"));)
        QThread::msleep(20);
    m_running = false;
}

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

double PrivatePulse::recordPeak(int milliseconds, const QString& source) const
{
    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), source, QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=2"), QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")});
    if (!recorder.waitForStarted(3000))
        return -1;
    // parec hands its output over in large blocks and may take a while to
    // start, so read until `milliseconds` of audio (float32, stereo, 48 kHz)
    // arrived rather than for a fixed time.
    const qsizetype wanted = qsizetype(milliseconds) * 48 * 2 * qsizetype(sizeof(float));
    QDeadlineTimer deadline(milliseconds + 5000);
    QByteArray raw;
    while (raw.size() < wanted && recorder.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
        raw += recorder.readAllStandardOutput();
    recorder.kill();
    recorder.waitForFinished(3000);
    raw.truncate(std::min(raw.size(), wanted));
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const qsizetype count = raw.size() / qsizetype(sizeof(float));
    double peak = 0;
    for (qsizetype i = 0; i < count; ++i)
        peak = std::max(peak, double(std::fabs(samples[i])));
    return peak;
}

QString PrivatePulse::writeTone(const QString& folder, double peak, double seconds, double frequency)
{
    const int rate = 48000;
    const int frames = int(seconds * rate);
    QByteArray pcm;
    pcm.resize(qsizetype(frames) * 4);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto value = qint16(std::lround(std::sin(2 * M_PI * frequency * i / rate) * peak * 32767.0));
        out[2 * i] = qToLittleEndian(value);
        out[2 * i + 1] = qToLittleEndian(value);
    }
    const QString path = QStringLiteral("%1/tone-%2-%3.wav").arg(folder).arg(peak).arg(seconds);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QDataStream stream(&file);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    stream << quint32(36 + pcm.size());
    stream.writeRawData("WAVEfmt ", 8);
    stream << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4)
           << quint16(16);
    stream.writeRawData("data", 4);
    stream << quint32(pcm.size());
    stream.writeRawData(pcm.constData(), int(pcm.size()));
    return path;
}
