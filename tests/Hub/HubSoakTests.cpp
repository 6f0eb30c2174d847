// The local hub of `tessermoor --headless` under sustained and abusive use:
// many requests and volume changes, a crowd of idle connections.
#include "Hub/HubServer.h"
#include "support/HeadlessProgram.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <poll.h>
#include <sys/resource.h>

#include <vector>

namespace {

using namespace HeadlessProgram;

// The one application playing, as the status lists it.
QJsonObject player(const Address& hub)
{
    const QJsonArray listed = apps(hub);
    return listed.size() == 1 ? listed[0].toObject() : QJsonObject();
}

// The hub's program with one application playing to it.
struct Running {
    PrivatePulse pulse;
    QTemporaryDir folder;
    QProcess player;
    QProcess headless;
    Address hub;

    bool start()
    {
        player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(folder.path(), 0.5, 120.0)});
        const auto address = HeadlessProgram::start(headless);
        if (!pulse.isRunning() || !player.waitForStarted() || !address)
            return false;
        hub = *address;
        return true;
    }

    // True when a SIGTERM ends the program cleanly within 10 s.
    bool stop()
    {
        headless.terminate();
        return headless.waitForFinished(10000) && headless.exitStatus() == QProcess::NormalExit
            && headless.exitCode() == 0;
    }

    ~Running()
    {
        if (headless.state() != QProcess::NotRunning)
            stop();
        player.kill();
        player.waitForFinished();
    }
};

} // namespace

class HubSoakTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsAndVolumeChangesLeaveNothingBehind()
    {
        Running program;
        QVERIFY(program.start());
        const qint64 pid = program.headless.processId();
        const Address& hub = program.hub;
        QJsonObject app;
        QVERIFY(QTest::qWaitFor([&] { return !(app = player(hub)).isEmpty(); }, 15000));
        const QString id = app[QLatin1String("id")].toString();

        // Each round: nine reads of the API (one without the key) and one volume change.
        const QByteArray status = getRequest("/api/status", hub.key);
        const QByteArray keyless = getRequest("/api/status", {});
        int changes = 0;
        // A level of its own for each change, so the last one shows when the engine has them all.
        const auto level = [](int change) { return 0.2 + change / 4000.0; };
        const auto rounds = [&](int count) {
            for (int round = 0; round < count; ++round) {
                for (int i = 0; i < 9; ++i) {
                    const QByteArray answer = exchange(hub.port, i == 4 ? keyless : status);
                    const QByteArray expected = i == 4 ? "HTTP/1.1 401 Error" : "HTTP/1.1 200 OK";
                    if (statusLine(answer) != expected)
                        return QString::fromLatin1(statusLine(answer));
                }
                const double volume = level(++changes);
                const QByteArray answer = exchange(hub.port, volumeRequest(hub.key, id, volume));
                if (bodyObject(answer) != QJsonObject{{QStringLiteral("ok"), true}})
                    return QString::fromLatin1(answer);
            }
            return QString();
        };
        const auto settled
            = [&] { return qAbs(player(hub)[QLatin1String("volume")].toDouble() - level(changes)) < 1e-4; };

        // Warm-up: the stream is turned down, every thread and buffer pool has been used.
        QCOMPARE(rounds(200), QString());
        QTRY_VERIFY(settled());
        QVERIFY(turnedDownStreams(program.pulse) > 0);
        const int descriptorsBefore = openDescriptors(pid);
        const qint64 residentBefore = residentKiB(pid);
        QVERIFY(descriptorsBefore > 0 && residentBefore > 0);

        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(rounds(1000), QString()); // 9,000 reads and 1,000 volume changes
        const qint64 soakMs = elapsed.elapsed();
        QTRY_VERIFY(settled());
        const qint64 settleMs = elapsed.elapsed() - soakMs;
        int descriptorsAfter = 0;
        QTRY_COMPARE((descriptorsAfter = openDescriptors(pid)), descriptorsBefore);
        const qint64 residentAfter = residentKiB(pid);
        qInfo("10,000 requests (1,000 volume changes) in %lld ms, the last level shown %lld ms later; "
              "resident memory %lld KiB -> %lld KiB (%+lld KiB); descriptors %d -> %d",
              soakMs, settleMs, residentBefore, residentAfter, residentAfter - residentBefore, descriptorsBefore,
              descriptorsAfter);
        QVERIFY2(residentAfter - residentBefore < 2 * 1024,
                 qPrintable(QString::number(residentAfter - residentBefore)));
        // Nothing left queued holds up a stop.
        QVERIFY(program.stop());
    }

    void thousandIdleConnectionsLeaveStatusPrompt()
    {
        constexpr int idleCount = 1000;
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < idleCount + 100)
            QSKIP("the hard descriptor limit leaves no room for the crowd");
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);

        Running program;
        QVERIFY(program.start());
        const qint64 pid = program.headless.processId();
        const Address& hub = program.hub;
        QCOMPARE(statusLine(exchange(hub.port, getRequest("/api/status", hub.key))), QByteArray("HTTP/1.1 200 OK"));
        const int descriptorsBefore = openDescriptors(pid);

        // Connections that never send a byte.
        std::vector<pollfd> idle;
        const auto closeIdle = qScopeGuard([&] {
            for (const pollfd& entry : idle)
                ::close(entry.fd);
        });
        const sockaddr_in address = loopback(hub.port);
        for (int i = 0; i < idleCount; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            idle.push_back({fd, POLLOUT, 0});
            QVERIFY(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                    || errno == EINPROGRESS);
        }
        const auto connected = [&] {
            for (pollfd& entry : idle)
                entry.revents = 0;
            ::poll(idle.data(), idle.size(), 0);
            return std::all_of(idle.begin(), idle.end(), [](const pollfd& entry) { return entry.revents & POLLOUT; });
        };
        QTRY_VERIFY(connected());
        // Once the hub has taken every one, it holds as many as it admits and
        // has closed the oldest of the rest to admit newer ones.
        const int admitted = std::min(idleCount, HubLimits().maxConnections);
        const auto closedByHub = [&] {
            for (pollfd& entry : idle) {
                entry.events = POLLIN;
                entry.revents = 0;
            }
            ::poll(idle.data(), idle.size(), 0);
            return int(std::count_if(idle.begin(), idle.end(), [](const pollfd& entry) { return entry.revents != 0; }));
        };
        QTRY_COMPARE(closedByHub(), idleCount - admitted);

        qint64 slowest = 0;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer elapsed;
            elapsed.start();
            const QByteArray answer = exchange(hub.port, getRequest("/api/status", hub.key));
            slowest = std::max(slowest, elapsed.elapsed());
            QCOMPARE(statusLine(answer), QByteArray("HTTP/1.1 200 OK"));
            QVERIFY(bodyObject(answer).contains(QLatin1String("apps")));
        }
        qInfo(
            "with %d idle connections open (%d of them held by the hub), the slowest of 5 status requests took %lld ms",
            idleCount, admitted, slowest);
        QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));

        for (const pollfd& entry : idle)
            ::close(entry.fd);
        idle.clear();
        // The count before may include the first request's connection, not yet closed.
        int descriptorsAfter = 0;
        QTRY_VERIFY2((descriptorsAfter = openDescriptors(pid)) <= descriptorsBefore,
                     qPrintable(QStringLiteral("%1 -> %2").arg(descriptorsBefore).arg(descriptorsAfter)));
        qInfo("descriptors %d -> %d", descriptorsBefore, descriptorsAfter);
    }
};

TESSERMOOR_TEST_MAIN(HubSoakTests)
#include "HubSoakTests.moc"
