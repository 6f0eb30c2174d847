#pragma once

#include "ServerProcess.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// An S3 stand-in for the tests: s3rver (from npm; scripts/test installs it
// and the build names it in TESSERMOOR_S3RVER), on a loopback port the
// system picks, with a private folder and one bucket. It accepts the keys
// S3RVER/S3RVER.
class S3StandIn {
public:
    static constexpr const char* bucket = "tessermoor-test";
    static constexpr const char* key = "S3RVER";

    // Why the stand-in cannot run here; empty when it can.
    static QString missing()
    {
        const QString script = qEnvironmentVariable("TESSERMOOR_S3RVER");
        if (script.isEmpty() || !QFile::exists(script))
            return QStringLiteral("s3rver is not installed: scripts/test installs it with npm, which could not be "
                                  "reached when this build was made; the S3 storage tests need it.");
        return {};
    }

    S3StandIn() { start(); }
    ~S3StandIn() { stop(); }

    void start()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("node"),
                        {qEnvironmentVariable("TESSERMOOR_S3RVER"), "-d", m_dir.path(), "-a", "127.0.0.1", "-p",
                         m_port ? QString::number(m_port) : QStringLiteral("0"), "-s", "--configure-bucket", bucket});
        QByteArray out;
        const bool said = QTest::qWaitFor(
            [&] {
                out += m_process.readAll();
                return out.contains("listening on") || m_process.state() == QProcess::NotRunning;
            },
            60000);
        Q_UNUSED(said);
        const qsizetype at = out.indexOf("listening on ");
        if (at >= 0)
            m_port = quint16(out.mid(at + 13).split('\n').first().split(':').last().trimmed().toUInt());
        else
            qWarning() << "s3rver did not start:" << out;
    }

    void stop() { endProcess(m_process); }
    bool running() const { return m_process.state() == QProcess::Running && m_port != 0; }
    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    QString storage() const
    {
        return QStringLiteral("s3://%1?endpoint=%2&region=us-east-1").arg(QLatin1String(bucket), endpoint().toString());
    }

    // The objects the bucket holds (s3rver keeps each as a file of its own).
    int objects() const
    {
        int count = 0;
        QDirIterator it(m_dir.path() + QLatin1Char('/') + QLatin1String(bucket), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            count += it.next().endsWith(QLatin1String("._S3rver_object"));
        return count;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
