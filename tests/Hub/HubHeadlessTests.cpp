// Phone control end to end: `tessermoor --headless` on a private PulseAudio
// daemon, a tone played by paplay as the application, and the hub's API
// over loopback.
#include "support/HeadlessProgram.h"
#include "support/PrivatePulse.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <sys/resource.h>

namespace {

// Status 0 stands for no HTTP answer at all, as after a timeout.
struct Answer {
    int status = 0;
    QByteArray body;
};

class HubClient {
public:
    quint16 port = 0;
    QString key;

    // qWaitFor() keeps the event loop running, which the network access needs to make progress on
    // this same thread. Leaving out the key lets a test check that the request is refused.
    Answer send(const QByteArray& method, const QString& path, const QByteArray& body = {}, bool withKey = true)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (withKey)
            request.setRawHeader("X-Tessermoor-Key", key.toLatin1());
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const Answer answer = finished
            ? Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()}
            : Answer{};
        reply->deleteLater();
        return answer;
    }

    // The one application playing (the player), as the status lists it.
    QJsonObject player()
    {
        // A failed request has an empty body, which parses to no applications, so it gives the
        // same empty object as a status listing none or several. Callers can therefore simply poll
        // until the result is not empty.
        const QJsonArray apps = QJsonDocument::fromJson(send("GET", QStringLiteral("/api/status")).body)
                                    .object()[QLatin1String("apps")]
                                    .toArray();
        return apps.size() == 1 ? apps[0].toObject() : QJsonObject();
    }

private:
    QNetworkAccessManager m_network;
};

// The soft and hard "Max open files" of a running process.
std::pair<QString, QString> descriptorLimits(qint64 pid)
{
    // Must be read while the process still runs, as its /proc entry goes with it. An unreadable
    // file or an absent line gives two empty strings.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromLatin1(limits.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Max open files"))) {
            // The label is 14 characters long, and what follows is columns padded with spaces:
            // "1024   4096   files" gives 1024 as soft and 4096 as hard. They stay text because a
            // limit can also read "unlimited".
            const QStringList fields = line.mid(14).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            return {fields.value(0), fields.value(1)};
        }
    return {};
}

} // namespace

class HubHeadlessTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void phoneVolumeRequestHalvesWhatTheListenerHears()
    {
        PrivatePulse pulse;
        QVERIFY(pulse.isRunning());
        QTemporaryDir folder;
        QProcess player;
        player.start(QStringLiteral("paplay"), {PrivatePulse::writeTone(folder.path(), 0.5, 60.0)});
        QVERIFY(player.waitForStarted());

        QProcess headless;
        const auto address = HeadlessProgram::start(headless);
        QVERIFY(address);
        HubClient hub;
        hub.port = address->port;
        hub.key = address->key;

        QJsonObject app;
        // The condition stores each status in `app`, so the one that ends the wait remains for the
        // id used below.
        QVERIFY(QTest::qWaitFor([&] { return !(app = hub.player()).isEmpty(); }, 10000));
        QCOMPARE(app[QLatin1String("volume")].toDouble(), 1.0);
        double full = 0;
        // At volume 1.0 the tone should be heard at its own peak of 0.5. `full` keeps the last
        // reading so that a failure can print it.
        QVERIFY2(QTest::qWaitFor([&] { return qAbs((full = pulse.recordPeak(300)) - 0.5) < 0.05; }, 15000),
                 qPrintable(QString::number(full)));

        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("id"), app[QLatin1String("id")]},
                                                          {QStringLiteral("volume"), 0.5}})
                                    .toJson(QJsonDocument::Compact);
        // The same body is sent first without the key and then with it, so the key alone makes the
        // difference. The check after the 401 shows that the refused request changed nothing.
        QCOMPARE(hub.send("POST", QStringLiteral("/api/volume"), body, false).status, 401);
        QCOMPARE(hub.player()[QLatin1String("volume")].toDouble(), 1.0);
        const Answer answer = hub.send("POST", QStringLiteral("/api/volume"), body);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"ok":true})"));
        // The write is answered at once and reaches the engine a moment later.
        QTRY_COMPARE(hub.player()[QLatin1String("volume")].toDouble(), 0.5);

        QVERIFY(QTest::qWaitFor([&] { return HeadlessProgram::turnedDownStreams(pulse) == 1; }, 15000));
        // Half on the servers' cubic volume curve: an eighth of the amplitude.
        double half = 0;
        // 0.5 cubed is 0.125, and the tone's peak of 0.5 times that is 0.0625. The narrow margin
        // of 0.005 tells this from a linear half, which would be 0.25.
        QVERIFY2(QTest::qWaitFor([&] { return qAbs((half = pulse.recordPeak(300)) - 0.0625) < 0.005; }, 15000),
                 qPrintable(QString::number(half)));

        headless.terminate();
        QVERIFY(headless.waitForFinished(10000));
        QCOMPARE(headless.exitCode(), 0);
        player.kill();
        player.waitForFinished();
    }

    void startRaisesTheDescriptorLimit()
    {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // With a hard limit of 256 or less, the soft limit set below would already be at the top.
        // RLIM_INFINITY means no limit, so the test goes on.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 256)
            QSKIP("the hard descriptor limit leaves nothing to raise");
        PrivatePulse pulse;
        QProcess headless;
        // Started with a small soft limit, as a desktop session starts programs.
        headless.setChildProcessModifier([] {
            rlimit small{};
            ::getrlimit(RLIMIT_NOFILE, &small);
            // Only the soft value changes. The hard one is read first and written back as it was,
            // since an ordinary process could not raise it again.
            small.rlim_cur = 256;
            ::setrlimit(RLIMIT_NOFILE, &small);
        });
        QVERIFY(HeadlessProgram::start(headless));
        const auto [soft, hard] = descriptorLimits(headless.processId());
        // Checked before the comparison, because two empty strings from an unreadable limits file
        // would also be equal.
        QVERIFY(!hard.isEmpty());
        QCOMPARE(soft, hard);
        headless.terminate();
        QVERIFY(headless.waitForFinished(10000));
    }
};

TESSERMOOR_TEST_MAIN(HubHeadlessTests)
#include "HubHeadlessTests.moc"
