#pragma once

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary
// folder, listening only on a Unix socket in that folder, run as an
// unprivileged user (nobody, when the test runs as root, since PostgreSQL
// refuses root). Trust authentication: nothing else can reach the socket.
class PrivatePostgres {
public:
    PrivatePostgres()
    {
        const QString bin = binFolder();
        if (bin.isEmpty())
            return;
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        const QString data = m_dir.path() + QStringLiteral("/data");
        QDir().mkpath(m_dir.path() + QStringLiteral("/socket"));
        QDir().mkpath(data);
        if (::geteuid() == 0) {
            for (const QString& folder : {data, socketFolder()})
                if (QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), folder}) != 0)
                    return;
        }
        QProcess init;
        start(init, bin + QStringLiteral("/initdb"),
              {"-D", data, "-A", "trust", "-U", user(), "--no-sync", "-E", "UTF8", "--locale=C"});
        if (!init.waitForFinished(120000) || init.exitCode() != 0) {
            qWarning("initdb failed: %s", init.readAllStandardError().constData());
            return;
        }
        m_data = data;
        m_running = launch();
    }

    ~PrivatePostgres() { stop(); }

    // A fast shutdown: connections are ended, the data kept. The signal
    // goes to the server itself, not to runuser, which would leave it
    // running on its own.
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        const pid_t postmaster = postmasterPid();
        ::kill(postmaster > 0 ? postmaster : pid_t(m_server.processId()), SIGINT);
        if (!m_server.waitForFinished(30000)) {
            if (postmaster > 0)
                ::kill(postmaster, SIGKILL);
            m_server.kill();
            m_server.waitForFinished();
        }
    }

    // Starts it again on the same data and socket; true once it takes
    // connections.
    bool restart()
    {
        stop();
        m_running = launch();
        return isRunning();
    }

    bool isRunning() const { return m_running && m_server.state() == QProcess::Running; }
    QString socketFolder() const { return m_dir.path() + QStringLiteral("/socket"); }
    static QString user() { return QStringLiteral("tessermoor"); }
    // The --database address of the "postgres" database on the socket.
    QString address() const { return QStringLiteral("postgresql://%1@/postgres?host=%2").arg(user(), socketFolder()); }

private:
    // The server's process, from the file it keeps in its data folder.
    pid_t postmasterPid() const
    {
        QFile file(m_data + QStringLiteral("/postmaster.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return pid_t(file.readLine().trimmed().toInt());
    }

    bool launch()
    {
        const QString bin = binFolder();
        start(m_server, bin + QStringLiteral("/postgres"),
              {"-D", m_data, "-k", socketFolder(), "-c", "listen_addresses=", "-F", "-c", "max_connections=50"});
        return QTest::qWaitFor(
            [&] {
                QProcess ready;
                ready.start(bin + QStringLiteral("/pg_isready"), {"-h", socketFolder(), "-U", user(), "-d", "postgres"});
                return ready.waitForFinished(10000) && ready.exitCode() == 0;
            },
            60000);
    }

    static QString binFolder()
    {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& version : versions)
            if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/postgres").arg(version)))
                return QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        return {};
    }

    // As nobody when this is root.
    static void start(QProcess& process, const QString& program, const QStringList& arguments)
    {
        if (::geteuid() == 0)
            process.start(QStringLiteral("runuser"), QStringList{"-u", "nobody", "--", program} + arguments);
        else
            process.start(program, arguments);
    }

    QTemporaryDir m_dir;
    QString m_data;
    QProcess m_server;
    bool m_running = false;
};
