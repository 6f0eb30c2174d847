#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>

// Ends a program the test started as its service manager would: SIGTERM,
// then SIGKILL if it is still there ten seconds later.
inline void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// tessermoor-server as a process of its own on a loopback port the system
// picks, with a data folder of its own and one token.
class ServerProcess {
public:
    // `extraArguments` go to the token command too; with a token given, no
    // new token is made.
    explicit ServerProcess(const QStringList& extraArguments = {}, const QByteArray& token = {})
        : m_data(m_dir.path() + QStringLiteral("/data"))
        , m_token(token)
    {
        if (m_token.isEmpty()) {
            QProcess add;
            add.start(binary(), QStringList{"--data", m_data, "token", "add", "desk"} + extraArguments);
            if (add.waitForFinished(60000) && add.exitCode() == 0)
                m_token = add.readAllStandardOutput().trimmed().split('\n').last();
        }
        m_arguments = extraArguments;
        start();
    }
    ~ServerProcess() { stop(); }

    static QString binary() { return qEnvironmentVariable("TESSERMOOR_SERVER_BINARY"); }

    void start()
    {
        m_process.start(binary(), QStringList{"--data", m_data, "--listen", "127.0.0.1:0"} + m_arguments);
        QByteArray out;
        // Until it says where it listens, or ends; the caller checks running().
        const bool said = QTest::qWaitFor(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            30000);
        Q_UNUSED(said);
        const qsizetype at = out.indexOf("Listening on ");
        m_base = at < 0 ? QUrl() : QUrl(QString::fromUtf8(out.mid(at + 13).split('\n').first().trimmed()));
    }

    // Gone at once, as a crash or a pulled plug.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    void stop() { endProcess(m_process); }

    bool running() const { return m_process.state() == QProcess::Running && m_base.isValid() && !m_token.isEmpty(); }
    QUrl base() const { return m_base; }
    QByteArray token() const { return m_token; }
    QString dataFolder() const { return m_data; }
    QByteArray errors() { return m_errors += m_process.readAllStandardError(); }

private:
    QTemporaryDir m_dir;
    QString m_data;
    QStringList m_arguments;
    QProcess m_process;
    QUrl m_base;
    QByteArray m_token;
    QByteArray m_errors;
};
