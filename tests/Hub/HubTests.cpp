/*
 * Runs hubs inside the test process and compares what they answer, byte for byte, with responses
 * built by hand. Most tests talk to a hub over loopback: exchange() does so from the main thread
 * while turning the event loop, and rawExchange() blocks, so it runs on a second thread through
 * runClient(). Two long-lived hubs, one attached to a fake engine and one without, are set up in
 * initTestCase() and shared by several tests; tests that need special limits, a stalling mixer or
 * a restart create a hub of their own. A hub has to be running before its port is read or a file
 * is shared.
 */
#include "Foundation/Logging.h"
#include "Hub/LocalHub.h"
#include "HubFixtures.h"
#include "support/LogCapture.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using Packets = QList<QByteArray>;

// The response the hub must give, written out line by line.
QByteArray expected(const QByteArray& statusLine, const QByteArray& type, const QByteArray& body,
                    const QByteArray& extraLine = {})
{
    // The order of the header lines is part of the expectation, because callers compare whole
    // responses. Content-Length is taken from the body: "hello" gives 5.
    QByteArray out = "HTTP/1.1 " + statusLine + "\r\nContent-Type: " + type + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\n";
    // The extra line is passed without its line end and lands after the fixed headers, just before
    // the blank line.
    if (!extraLine.isEmpty())
        out += extraLine + "\r\n";
    return out + "\r\n" + body;
}

QByteArray pageSource()
{
    // Read from the source tree at run time, so the expected page follows edits to it. An unset
    // variable or an unreadable file gives an empty array, which initTestCase() rejects before any
    // row relies on it.
    QFile file(qEnvironmentVariable("TESSERMOOR_SOURCE_DIR") + QStringLiteral("/src/Hub/phone/index.html"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray page()
{
    return expected("200 OK", "text/html; charset=utf-8", pageSource());
}
QByteArray notFound()
{
    return expected("404 Not Found", "text/plain", "Not found");
}
QByteArray expired()
{
    return expected("404 Not Found", "text/plain", "Expired");
}
QByteArray unauthorized()
{
    return expected("401 Error", "text/plain", "Unauthorized");
}
QByteArray tooLarge()
{
    return expected("413 Error", "text/plain", "Request too large");
}
QByteArray ok()
{
    return expected("200 OK", "application/json", R"({"ok":true})");
}

struct Exchange {
    QByteArray response;
    // Also set when the connection was gone before the last packet. Requests of a single packet
    // leave it false.
    bool answeredEarly = false; // something came back before the last packet was sent
    bool closed = false;
};

// Sends `packets` over loopback with a pause after each but the last, then
// reads until the hub closes the connection. Waits by running the event
// loop, since the hub builds its answers on this (the main) thread.
Exchange exchange(quint16 port, const Packets& packets, int pauseMs = 200)
{
    // Declared before the socket, so it outlives the socket whose readyRead handler appends to it.
    Exchange result;
    QTcpSocket socket;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.response += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 15000))
        return result;
    for (qsizetype i = 0; i < packets.size(); ++i) {
        socket.write(packets[i]);
        socket.flush();
        // The pause lets the event loop run, so an answer given too soon shows up before the next
        // packet is written. The last packet has no pause; the wait for the close below takes
        // over.
        if (i + 1 < packets.size()) {
            QTest::qWait(pauseMs);
            result.answeredEarly |= !result.response.isEmpty() || socket.state() != QAbstractSocket::ConnectedState;
        }
    }
    // On a timeout closed stays false and response keeps whatever had arrived, so a caller can
    // tell a hub that left the connection open from one that answered wrongly.
    result.closed = QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 15000);
    result.response += socket.readAll();
    return result;
}

bool waitUntilRunning(LocalHub& hub)
{
    // start() does not mean the hub is running on return; that state is reached while the event
    // loop turns. Returns false if it takes longer than 15 s.
    hub.start();
    return QTest::qWaitFor([&] { return hub.isRunning(); }, 15000);
}

quint16 portOf(const LocalHub& hub)
{
    // Without a base URL the port is -1, which turns into 65535 here, so wait until the hub is
    // running before asking.
    return quint16(hub.baseURL().value_or(QUrl()).port());
}

Exchange download(const LocalHub& hub, const QString& token)
{
    return exchange(portOf(hub), {"GET /share/" + token.toLatin1() + " HTTP/1.1\r\n\r\n"});
}

InterfaceAddress interface(const char* name, const char* address, bool upAndRunning = true, bool ipv4 = true)
{
    // upAndRunning fills two fields of the entry at once; the defaults describe a usable IPv4
    // interface.
    return {QString::fromLatin1(name), upAndRunning, upAndRunning, ipv4, QString::fromLatin1(address)};
}

// A blocking client: sends `request`, shuts down its sending side if asked,
// and reads until the hub closes (15 s at most). Safe on any thread.
QByteArray rawExchange(quint16 port, const QByteArray& request, bool halfClose = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // With this limit a silent hub makes recv() return -1 after 15 s, which ends the read loop
    // with the bytes received so far.
    const timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray response;
    // A failed connection or a partly sent request skips the reading and gives an empty response,
    // which then fails the caller's comparison.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        // Closing only the sending side shows the hub an end of stream while this end can still
        // receive.
        if (halfClose)
            ::shutdown(fd, SHUT_WR);
        char buffer[65536];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            response.append(buffer, got);
    }
    ::close(fd);
    return response;
}

// Runs `client` on a thread of its own while this (the main) thread's event
// loop runs; false if it has not finished within a minute.
template<typename Client> bool runClient(Client client)
{
    // Atomic because the client thread sets it while the main thread polls it.
    std::atomic<bool> done = false;
    std::thread thread([&] {
        client();
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 60000);
    // Joined even after the minute has run out, since destroying a joinable std::thread ends the
    // program. The event loop stands still during the join, and after it the caller may read what
    // the client wrote without a lock.
    thread.join();
    return finished;
}

// A mixer whose system volume writes hang, like a stopped sound server,
// until released.
class StalledMixer : public CompanionMixer {
public:
    // One permit lets one system volume write finish.
    QSemaphore release;
    // Holds finished writes in order; a write still waiting for its permit is not in it yet.
    QStringList calls;
    std::atomic<int> entered = 0; // system volume writes begun

    bool exists() const override { return true; }
    QList<App> apps() const override { return {{QStringLiteral("app"), QStringLiteral("App"), 0.5f, false}}; }
    float systemVolume() const override { return 0.25f; }
    bool systemMuted() const override { return false; }
    void applyVolume(float, const QString&) override {}
    void applySystemVolume(float volume) override
    {
        // Counted before the wait, so a client thread can tell that the write has begun and is now
        // blocking.
        ++entered;
        // The wait ends after 20 s even without a permit, so a failed test does not hang. That is
        // longer than the 15 s a rawExchange() client waits for data: an answer that depended on
        // this write would reach the client too late and fail the test.
        release.tryAcquire(1, 20000);
        calls.append(QStringLiteral("system %1").arg(volume));
    }
    void toggleMute(const QString&) override {}
    void toggleSystemMute() override {}
};

// Hands `hub` a mixer whose system volume writes stall; returns it.
StalledMixer* stall(LocalHub& hub)
{
    // Ownership moves to the server, so the returned pointer is valid only as long as the hub
    // keeps this mixer.
    auto owned = std::make_unique<StalledMixer>();
    StalledMixer* mixer = owned.get();
    hub.server().setMixer(std::move(owned));
    return mixer;
}

} // namespace

// Tests of the hub and its server. The fixtures are declared in the order they depend on each
// other: the hubs come last and are therefore destroyed first, before the engine, preferences and
// interfaces they were given.
class HubTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeNetworkInterfaces m_interfaces;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<FakeMixer> m_mixer;
    std::unique_ptr<LocalHub> m_hub; // attached to the mixer
    std::unique_ptr<LocalHub> m_bare; // no engine
    QString m_sharedFile;
    QString m_token;

    // Hubs made here share one set of preferences and so one pairing key. m_preferences must be
    // set first, as it is dereferenced.
    std::unique_ptr<LocalHub> makeHub() { return std::make_unique<LocalHub>(m_interfaces, *m_preferences); }

private Q_SLOTS:
    void initTestCase()
    {
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("hub.conf")));
        // The quotes and the backslash in the name make the status row of requests_data() check
        // JSON escaping as well.
        m_mixer = std::make_unique<FakeMixer>(
            QList<FakeMixer::App>{{QStringLiteral("com.example.quote"), QStringLiteral("Say \"hi\" \\ now")}});
        QCOMPARE(int(m_mixer->engine->apps().size()), 1);
        m_hub = makeHub();
        m_hub->attach(m_mixer->engine.get());
        // Runs at the same time as m_hub, so at least one of them is not on the preferred port;
        // tests ask portOf() instead of assuming a number.
        m_bare = makeHub();
        QVERIFY(waitUntilRunning(*m_hub));
        QVERIFY(waitUntilRunning(*m_bare));
        m_sharedFile = m_dir.filePath(QStringLiteral("report.txt"));
        QFile file(m_sharedFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();
        // Sharing works only once the hub is running, hence after the waits above. The file is
        // closed by then, so its five bytes are there to be served.
        const auto link = m_hub->share(m_sharedFile, QStringLiteral("report.txt"));
        QVERIFY(link);
        m_token = link->token;
        // An empty page would let the page rows pass with an empty body.
        QVERIFY(!pageSource().isEmpty());
    }

    void requests_data()
    {
        // Picks the hub: true is m_hub with the engine and one application, false is m_bare.
        QTest::addColumn<bool>("attached");
        // The packets of one connection. {key} and {token} are placeholders that requests() fills
        // in, because both are made afresh at run time.
        QTest::addColumn<Packets>("packets");
        QTest::addColumn<QByteArray>("response");

        const QByteArray key = "X-Tessermoor-Key: {key}\r\n";
        const QByteArray muteHead = "POST /api/mute HTTP/1.1\r\n" + key;
        const QByteArray volumeBody = R"({"id":"com.example.quote","volume":0.2})";
        // Ends the header and carries the body, so a row needs only a request line and the key in
        // front of it.
        const QByteArray volume = "Content-Length: " + QByteArray::number(volumeBody.size()) + "\r\n\r\n" + volumeBody;
        // The application still has volume 1.0 here although several rows before it ask for 0.2.
        const QByteArray status = "{\"system\":0.5,\"systemMuted\":false,\"apps\":[{\"id\":\"com.example.quote\","
                                  "\"name\":\"Say \\\"hi\\\" \\\\ now\",\"volume\":1.0,\"muted\":false}]}";

        QTest::newRow("page for / with a query") << false << Packets{"GET /?x=1 HTTP/1.1\r\n\r\n"} << page();
        // A request line without a path, or no request line at all, is treated as a request for /.
        QTest::newRow("lone GET") << false << Packets{"GET\r\n\r\n"} << page();
        QTest::newRow("empty header") << false << Packets{"\r\n\r\n"} << page();
        QTest::newRow("index.html by any method") << false << Packets{"DELETE /index.html HTTP/1.1\r\n\r\n"} << page();
        QTest::newRow("header not UTF-8 reads as GET /") << false << Packets{"GET /x\xff HTTP/1.1\r\n\r\n"} << page();
        QTest::newRow("unknown path") << false << Packets{"GET /nothing HTTP/1.1\r\n\r\n"} << notFound();
        // The key is right, so the 404 comes from the method alone: "post" is not taken for
        // "POST".
        QTest::newRow("lower-case method")
            << true << Packets{"post /api/volume HTTP/1.1\r\n" + key + volume} << notFound();
        QTest::newRow("GET on volume") << true << Packets{"GET /api/volume HTTP/1.1\r\n" + key + volume} << notFound();
        QTest::newRow("GET on mute") << true << Packets{"GET /api/mute HTTP/1.1\r\n" + key + "\r\n"} << notFound();
        QTest::newRow("status without key") << true << Packets{"GET /api/status HTTP/1.1\r\n\r\n"} << unauthorized();
        QTest::newRow("status with a wrong key")
            << true << Packets{"GET /api/status HTTP/1.1\r\nX-Tessermoor-Key: {key}A\r\n\r\n"} << unauthorized();
        // The header promises 1000 bytes that are not sent. The 401 has to come from the header
        // alone; a hub that waited for the body would run into its time limit instead.
        QTest::newRow("keyless command answered before its body")
            << true << Packets{"POST /api/volume HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"} << unauthorized();
        QTest::newRow("volume without key")
            << true << Packets{"POST /api/volume HTTP/1.1\r\n" + volume} << unauthorized();
        // Also shows that none of the refused volume requests above changed anything.
        QTest::newRow("status lists the apps")
            << true << Packets{"GET /api/status?t=1 HTTP/1.1\r\nx-tessermoor-key:{key}\r\n\r\n"}
            << expected("200 OK", "application/json", status);
        // With no engine the hub still answers 200, with an empty list and the system level at 1.
        QTest::newRow("status without engine") << false << Packets{"GET /api/status HTTP/1.1\r\n" + key + "\r\n"}
                                               << expected("200 OK", "application/json", R"({"apps":[],"system":1})");
        // The body {"system":1} is 12 bytes, sent as 4, 5 and 3. The hub has to hold its answer
        // until the twelfth, and requests() fails the row if anything comes back during the
        // pauses.
        QTest::newRow("Content-Length lower case, body in three packets")
            << false << Packets{muteHead + "content-length: 12\r\n\r\n{\"sy", "stem\"", ":1}"} << ok();
        QTest::newRow("Content-Length without a space")
            << false << Packets{muteHead + "Content-Length:12\r\n\r\n{\"sys", "tem\":1}"} << ok();
        // Read as 0, the length makes the request complete at the blank line. Taking the 12 would
        // leave the hub waiting for a body that does not come. An empty body changes nothing but
        // is still answered with ok.
        QTest::newRow("Content-Length with trailing letters counts as 0")
            << false << Packets{muteHead + "Content-Length: 12abc\r\n\r\n"} << ok();
        QTest::newRow("negative Content-Length") << false << Packets{muteHead + "Content-Length: -12\r\n\r\n"} << ok();
        // A number that does not fit counts as 0 like the malformed ones, not as a huge body, so
        // the answer is ok and not 413.
        QTest::newRow("Content-Length beyond 64 bits")
            << false << Packets{muteHead + "Content-Length: 99999999999999999999\r\n\r\n"} << ok();
        // The body ends after 12 bytes and what follows is not served as a second request; a
        // second response would break the exact comparison.
        QTest::newRow("bytes after the body are ignored")
            << false << Packets{muteHead + "Content-Length: 12\r\n\r\n{\"system\":1}GET / HTTP/1.1\r\n\r\n"} << ok();
        // 1024 * 1024 + 1, one byte beyond the limit. The refusal is due on the announced length,
        // before any of the body is sent.
        QTest::newRow("body over 1 MiB") << false << Packets{muteHead + "Content-Length: 1048577\r\n\r\n"}
                                         << tooLarge();
        // The largest signed 64-bit number: adding the header's size to it would overflow, so it
        // tests that the limit holds without such a sum going wrong.
        QTest::newRow("largest Content-Length")
            << false << Packets{muteHead + "Content-Length: 9223372036854775807\r\n\r\n"} << tooLarge();
        // "GET /" is 5 bytes, so this is maxHeaderBytes + 4 bytes without a blank line. The hub
        // has to refuse it while the header is still incomplete.
        QTest::newRow("header over 64 KiB")
            << false << Packets{"GET /" + QByteArray(HubServer::maxHeaderBytes - 1, 'a')} << tooLarge();
        QTest::newRow("/share alone") << true << Packets{"GET /share HTTP/1.1\r\n\r\n"} << notFound();
        // A valid token does not help when the path merely begins like /share: this is the plain
        // "Not found", not the "Expired" given for unknown tokens.
        QTest::newRow("/shares…") << true << Packets{"GET /shares/{token} HTTP/1.1\r\n\r\n"} << notFound();
        QTest::newRow("unknown token") << true << Packets{"GET /share/unknown HTTP/1.1\r\n\r\n"} << expired();
        QTest::newRow("known token") << true << Packets{"GET /share/{token} HTTP/1.1\r\n\r\n"}
                                     << expected("200 OK", "application/octet-stream", "hello",
                                                 R"(Content-Disposition: attachment; filename="report.txt")");
        // The name in the path replaces the shared file's own name in the header and stays
        // percent-encoded.
        QTest::newRow("known token with a name")
            << true << Packets{"GET /share/{token}/My%20File.pdf HTTP/1.1\r\n\r\n"}
            << expected("200 OK", "application/octet-stream", "hello",
                        R"(Content-Disposition: attachment; filename="My%20File.pdf")");
        // The quote, backslash, control character and carriage return become %22, %5C, %01 and
        // %0D, so the name can neither end the quoted string nor start a header line. The
        // semicolon may stay, being inside the quotes.
        QTest::newRow("name cannot leave its quotes")
            << true << Packets{"GET /share/{token}/a\";b=\\\x01\r.txt HTTP/1.1\r\n\r\n"}
            << expected("200 OK", "application/octet-stream", "hello",
                        R"(Content-Disposition: attachment; filename="a%22;b=%5C%01%0D.txt")");
    }

    void requests()
    {
        QFETCH(bool, attached);
        QFETCH(Packets, packets);
        QFETCH(QByteArray, response);
        const LocalHub& hub = attached ? *m_hub : *m_bare;
        // Replaced packet by packet, so a placeholder must not be split across two. In the
        // wrong-key row "{key}A" becomes the right key with one letter too many.
        for (QByteArray& packet : packets)
            packet.replace("{key}", hub.pairingKey().toLatin1()).replace("{token}", m_token.toLatin1());
        const Exchange result = exchange(portOf(hub), packets);
        QVERIFY2(!result.answeredEarly, "answered before the request was complete");
        QVERIFY2(result.closed, "connection left open");
        QCOMPARE(result.response, response);
        // Skips the four bytes of the blank line, so that JSON bodies are also parsed and not only
        // compared as text.
        const qsizetype bodyStart = result.response.indexOf("\r\n\r\n") + 4;
        if (result.response.contains("Content-Type: application/json"))
            QVERIFY(QJsonDocument::fromJson(result.response.sliced(bodyStart)).isObject());
    }

    void idleAndOversizedConnectionsDoNotStopOthers()
    {
        // Shortened on a hub that is already running, and set back to the default at the end
        // because other tests use m_bare too.
        m_bare->server().setRequestTimeout(std::chrono::milliseconds(400));
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, portOf(*m_bare));
        QTcpSocket oversized;
        oversized.connectToHost(QHostAddress::LocalHost, portOf(*m_bare));
        QVERIFY(QTest::qWaitFor([&] { return oversized.state() == QAbstractSocket::ConnectedState; }, 15000));
        // A request line without the blank line that would complete the header, so this connection
        // stays pending until its time is up.
        idle.write("GET / HTTP/1.1\r\n");
        oversized.write("GET /" + QByteArray(HubServer::maxHeaderBytes - 1, 'a'));
        // Served while the idle connection is still incomplete and the oversized one has just been
        // sent.
        QCOMPARE(exchange(portOf(*m_bare), {"GET / HTTP/1.1\r\n\r\n"}).response, page());
        QVERIFY(QTest::qWaitFor([&] { return oversized.state() == QAbstractSocket::UnconnectedState; }, 15000));
        QCOMPARE(oversized.readAll(), tooLarge());
        QVERIFY(QTest::qWaitFor([&] { return idle.state() == QAbstractSocket::UnconnectedState; }, 15000));
        // A connection that runs out of time is closed without any answer, unlike the oversized
        // one, which gets its 413.
        QCOMPARE(idle.readAll(), QByteArray());
        m_bare->server().setRequestTimeout(HubServer::Limits().requestTimeout);
    }

    void requestsHaveTheirTimeFromTheConnectionsStart()
    {
        LocalHub hub(m_interfaces, *m_preferences, nullptr, {.requestTimeout = std::chrono::milliseconds(500)});
        QVERIFY(waitUntilRunning(hub));
        // Does more than silence the warning: the test fails if no such message is logged.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("dropped the connection from .*: "
                                                               "request not complete within 500 ms")));
        QTcpSocket trickle;
        trickle.connectToHost(QHostAddress::LocalHost, portOf(hub));
        QVERIFY(trickle.waitForConnected(15000));
        // A byte every 100 ms, never the whole request.
        QElapsedTimer elapsed;
        elapsed.start();
        // The bytes come faster than the 500 ms limit, so a timer restarted by each of them would
        // keep the connection open. The loop would then end at its own 15 s bound and the state
        // check below would fail.
        while (trickle.state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 15000) {
            trickle.write("G");
            QTest::qWait(100);
        }
        QCOMPARE(trickle.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(trickle.readAll(), QByteArray());
    }

    void theOldestIncompleteConnectionMakesRoom()
    {
        LocalHub hub(m_interfaces, *m_preferences, nullptr, {.maxConnections = 4});
        // The same engine as m_hub, so both hubs must report the same status.
        hub.attach(m_mixer->engine.get());
        QVERIFY(waitUntilRunning(hub));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 10; ++i) {
            auto& socket = idle.emplace_back(std::make_unique<QTcpSocket>());
            socket->connectToHost(QHostAddress::LocalHost, portOf(hub));
            // Waiting for one connection before making the next fixes their age, which decides who
            // is closed first.
            QVERIFY(socket->waitForConnected(15000));
            socket->write("GET / HTTP/1.1\r\n");
        }
        // Six were answered 503 and closed to admit the last four.
        for (int i = 0; i < 6; ++i)
            QTRY_COMPARE(idle[i]->state(), QAbstractSocket::UnconnectedState);
        // Both hubs use the same preferences and hence the same key, so one request works for
        // either.
        const QByteArray request
            = "GET /api/status HTTP/1.1\r\nX-Tessermoor-Key: " + hub.pairingKey().toLatin1() + "\r\n\r\n";
        // The same engine seen through a hub without limits.
        const QByteArray status = exchange(portOf(*m_hub), {request}).response;
        // Keeps the comparison below from passing on two equal error responses.
        QVERIFY(status.startsWith("HTTP/1.1 200 OK"));
        QCOMPARE(exchange(portOf(hub), {request}).response, status);
        // After the first six were closed, sockets 6 to 9 fill the four places. The status request
        // is the fifth connection, so the oldest of them, number 6, has to go.
        QTRY_COMPARE(idle[6]->state(), QAbstractSocket::UnconnectedState); // made room for the status request
        QCOMPARE(idle[9]->state(), QAbstractSocket::ConnectedState);
        // Each was told to come back, not just dropped.
        for (int i = 0; i < 7; ++i) {
            const QByteArray answer = idle[i]->readAll();
            QVERIFY2(answer.startsWith("HTTP/1.1 503 Service Unavailable\r\n"), answer.constData());
            QVERIFY2(answer.contains("\r\nRetry-After: 1\r\n"), answer.constData());
        }
    }

    void incompleteRequestsShareABoundedBuffer()
    {
        LocalHub hub(m_interfaces, *m_preferences, nullptr, {.maxPendingBytes = 100 * 1024});
        QVERIFY(waitUntilRunning(hub));
        // The announced body is 92160 bytes, or 90 KiB: on its own it fits the 100 KiB shared by
        // pending requests, even with the header.
        const QByteArray head = "POST /api/mute HTTP/1.1\r\nX-Tessermoor-Key: " + hub.pairingKey().toLatin1()
            + "\r\nContent-Length: 92160\r\n\r\n";
        QTcpSocket clients[2];
        QByteArray responses[2];
        for (int i = 0; i < 2; ++i) {
            QObject::connect(&clients[i], &QTcpSocket::readyRead, [&, i] { responses[i] += clients[i].readAll(); });
            clients[i].connectToHost(QHostAddress::LocalHost, portOf(hub));
            QVERIFY(clients[i].waitForConnected(15000));
            clients[i].write(head + QByteArray(60 * 1024, 'x'));
        }
        // Together they would hold 120 KiB: the one that went beyond is refused.
        QTRY_VERIFY(responses[0].startsWith("HTTP/1.1 413") || responses[1].startsWith("HTTP/1.1 413"));
        // The client without a response is the one whose request is still pending. If the first
        // has none, index 0 was kept, otherwise index 1.
        const int kept = responses[0].isEmpty() ? 0 : 1;
        QCOMPARE(responses[1 - kept], tooLarge());
        // 60 KiB and these 30 KiB make up the announced 90 KiB. The request can only complete if
        // the refused client's bytes no longer count against the limit. The body is not JSON,
        // which still gets ok.
        clients[kept].write(QByteArray(30 * 1024, 'x'));
        QTRY_COMPARE(responses[kept], ok());
    }

    void halfClosedClientsGetTheirAnswer_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("response");
        // The rows cover a page, an API read and a command with a body, since an end of stream
        // right behind the request could cut off each of them at a different point.
        QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\n\r\n") << page();
        QTest::newRow("status") << QByteArray("GET /api/status HTTP/1.1\r\nX-Tessermoor-Key: {key}\r\n\r\n")
                                << expected("200 OK", "application/json", R"({"apps":[],"system":1})");
        QTest::newRow("command with a body")
            << QByteArray("POST /api/mute HTTP/1.1\r\nX-Tessermoor-Key: {key}\r\nContent-Length: 12\r\n\r\n"
                          "{\"system\":1}")
            << ok();
    }

    void halfClosedClientsGetTheirAnswer()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, response);
        request.replace("{key}", m_bare->pairingKey().toLatin1());
        QList<QByteArray> answers;
        // The client blocks in recv(), so it must not run on the main thread, where it would stop
        // the event loop the hubs rely on.
        QVERIFY(runClient([&] {
            // Repeated because the end of stream and the hub's answer race each other; one attempt
            // might happen to go well.
            for (int i = 0; i < 10; ++i)
                answers.append(rawExchange(portOf(*m_bare), request, true));
        }));
        QCOMPARE(answers, QList<QByteArray>(10, response));
    }

    void aStalledMixerHoldsNoAnswer()
    {
        LocalHub hub(m_interfaces, *m_preferences);
        // Set before the hub starts, so no request can find it without a mixer.
        StalledMixer* mixer = stall(hub);
        QVERIFY(waitUntilRunning(hub));
        const QByteArray key = "X-Tessermoor-Key: " + hub.pairingKey().toLatin1() + "\r\n";
        QByteArray written;
        QByteArray status;
        // The write stalls the main thread; the client waits on its own.
        QVERIFY(runClient([&] {
            // {"system":0.5} is 14 bytes. The ok has to arrive although the write it asks for is
            // still blocked.
            written = rawExchange(portOf(hub),
                                  "POST /api/volume HTTP/1.1\r\n" + key + "Content-Length: 14\r\n\r\n{\"system\":0.5}");
            status = rawExchange(portOf(hub), "GET /api/status HTTP/1.1\r\n" + key + "\r\n");
            // Given only after both answers are in, which is what shows that neither waited for
            // the write.
            mixer->release.release();
        }));
        QCOMPARE(written, ok());
        QCOMPARE(status, expected("200 OK", "application/json", mixer->stateJSON()));
        // Retried because the write finishes on the main thread, possibly after the client is
        // done.
        QTRY_COMPARE(mixer->calls, QStringList{QStringLiteral("system 0.5")});
    }

    void levelsSentDuringAStallLeaveOnlyTheNewest()
    {
        LocalHub hub(m_interfaces, *m_preferences);
        StalledMixer* mixer = stall(hub);
        QVERIFY(waitUntilRunning(hub));
        const QByteArray key = "X-Tessermoor-Key: " + hub.pairingKey().toLatin1() + "\r\n";
        const auto level = [&](const QByteArray& volume) {
            const QByteArray body = "{\"system\":" + volume + "}";
            return rawExchange(portOf(hub),
                               "POST /api/volume HTTP/1.1\r\n" + key
                                   + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        };
        QByteArrayList answers;
        QVERIFY(runClient([&] {
            // Answered with ok while its own write is about to stall, or already stalls, the main
            // thread.
            answers << level("0.1");
            // While the first write stalls the main thread, three more levels arrive.
            QDeadlineTimer deadline(15000);
            // Without this wait the later levels could arrive before the first write begins and
            // replace 0.1, and the list of calls would no longer start with it.
            while (mixer->entered == 0 && !deadline.hasExpired())
                QThread::msleep(5);
            for (const QByteArray volume : {"0.2", "0.3", "0.4"})
                answers << level(volume);
            // One permit for the write of 0.1 and one for 0.4. Both 0.2 and 0.3 are overtaken
            // while waiting and must not reach the mixer.
            mixer->release.release(2);
        }));
        QCOMPARE(answers, QByteArrayList(4, ok()));
        QTRY_COMPARE(mixer->calls, (QStringList{QStringLiteral("system 0.1"), QStringLiteral("system 0.4")}));
    }

    void downloadsStreamFromTheFile()
    {
        LocalHub hub(m_interfaces, *m_preferences);
        QVERIFY(waitUntilRunning(hub));
        QByteArray contents(6 * 1024 * 1024 + 123, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run. Whole 32-bit words are filled, 1572894
        // of them, so the last 3 of the 6291579 bytes stay as they were; that does no harm,
        // because the same array is both written to the file and expected back.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(contents.data()), contents.size() / 4);
        const QString path = m_dir.filePath(QStringLiteral("large.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
        file.close();
        const auto link = hub.share(path, QStringLiteral("large.bin"));
        QVERIFY(link);
        // Four at once, each read as it arrives.
        QTcpSocket clients[4];
        QByteArray responses[4];
        for (int i = 0; i < 4; ++i) {
            QObject::connect(&clients[i], &QTcpSocket::readyRead, [&, i] { responses[i] += clients[i].readAll(); });
            clients[i].connectToHost(QHostAddress::LocalHost, portOf(hub));
            // Written before the connection stands; QTcpSocket keeps the data and sends it once
            // connected.
            clients[i].write("GET /share/" + link->token.toLatin1() + " HTTP/1.1\r\n\r\n");
        }
        for (QTcpSocket& client : clients)
            QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        const QByteArray whole = expected("200 OK", "application/octet-stream", contents,
                                          R"(Content-Disposition: attachment; filename="large.bin")");
        for (QByteArray& response : responses)
            QVERIFY(response == whole);
        // Never more than two chunks waiting to be sent, not the file.
        QVERIFY(hub.server().peakQueuedBytes() > 0);
        // The check for a peak above 0 just before keeps this bound from passing on a counter that
        // recorded nothing.
        QVERIFY2(hub.server().peakQueuedBytes() <= 2 * HubServer::chunkBytes,
                 qPrintable(QString::number(hub.server().peakQueuedBytes())));
    }

    void aDownloadNobodyTakesIsDropped()
    {
        // The same limit that bounds an incomplete request also bounds how long an answer may go
        // untaken, as the log message expected below shows.
        LocalHub hub(m_interfaces, *m_preferences, nullptr, {.requestTimeout = std::chrono::milliseconds(2000)});
        QVERIFY(waitUntilRunning(hub));
        const QString path = m_dir.filePath(QStringLiteral("untaken.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets the size without writing any data; only the length matters here.
        QVERIFY(file.resize(16 * 1024 * 1024)); // more than both sides' socket buffers hold
        file.close();
        const auto link = hub.share(path, QStringLiteral("untaken.bin"));
        QVERIFY(link);
        // Created before the request so that it catches the message about the dropped connection.
        const LogCapture log(lcHub());
        // Asks for the file, then never reads.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        // A small receive buffer fills quickly, so the hub soon finds that it cannot send more. It
        // is set before connecting, when the TCP window is negotiated.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(portOf(hub));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const QByteArray request = "GET /share/" + link->token.toLatin1() + " HTTP/1.1\r\n\r\n";
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
        // Meanwhile every reader thread answers others.
        for (int i = 0; i < 2 * HubServer::readerThreads; ++i)
            QCOMPARE(exchange(portOf(hub), {"GET / HTTP/1.1\r\n\r\n"}, 0).response, page());
        const QString dropped = QStringLiteral("nothing of the answer taken for 2000 ms");
        // No drop has been logged yet, so the pages above were all served while the download was
        // still stuck. With more requests than reader threads, a thread held up by it would have
        // shown.
        QCOMPARE(log.count(dropped), 0);
        QTRY_COMPARE(log.count(dropped), 1);
        // The stalled client finds its connection ended short of the file.
        const timeval patience{15, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        QByteArray received(256 * 1024, Qt::Uninitialized);
        qint64 total = 0;
        // Collects what the kernel had already accepted. The loop ends on an orderly close as well
        // as on a reset or timeout, so only the total tells that the file was cut short.
        for (ssize_t got; (got = ::recv(fd, received.data(), size_t(received.size()), 0)) > 0;)
            total += got;
        QVERIFY2(total < 16 * 1024 * 1024, qPrintable(QString::number(total)));
        QCOMPARE(exchange(portOf(hub), {"GET / HTTP/1.1\r\n\r\n"}, 0).response, page());
    }

    void apiCallsDriveTheEngine_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // This and the next three columns give the whole state after the call. An untouched mixer
        // has 1.0, false, 0.5 and false, so rows with those values expect no change.
        QTest::addColumn<float>("appVolume");
        QTest::addColumn<bool>("appMuted");
        QTest::addColumn<float>("systemVolume");
        QTest::addColumn<bool>("systemMuted");

        QTest::newRow("app volume") << QByteArray("/api/volume") << QByteArray(R"({"id":"app","volume":0.25})") << 0.25f
                                    << false << 0.5f << false;
        // A volume counts only as a JSON number. The string is not converted, and the call goes on
        // to the system level instead of failing.
        QTest::newRow("volume as a string falls through to system")
            << QByteArray("/api/volume") << QByteArray(R"({"id":"app","volume":"0.25","system":0.75})") << 1.0f << false
            << 0.75f << false;
        QTest::newRow("volume as a string and no system")
            << QByteArray("/api/volume") << QByteArray(R"({"id":"app","volume":"0.25"})") << 1.0f << false << 0.5f
            << false;
        QTest::newRow("system volume") << QByteArray("/api/volume") << QByteArray(R"({"system":0})") << 1.0f << false
                                       << 0.0f << false;
        QTest::newRow("app mute") << QByteArray("/api/mute") << QByteArray(R"({"id":"app"})") << 1.0f << true << 0.5f
                                  << false;
        // The presence of "system" is enough to toggle; its value is not looked at.
        QTest::newRow("system mute even with false")
            << QByteArray("/api/mute") << QByteArray(R"({"system":false})") << 1.0f << false << 0.5f << true;
        QTest::newRow("unknown key") << QByteArray("/api/mute") << QByteArray(R"({"other":1})") << 1.0f << false << 0.5f
                                     << false;
        // Malformed input is ignored, yet answered with ok like a valid command, as the test
        // checks for every row.
        QTest::newRow("not JSON") << QByteArray("/api/volume") << QByteArray("system=0") << 1.0f << false << 0.5f
                                  << false;
        QTest::newRow("array") << QByteArray("/api/mute") << QByteArray(R"([{"system":1}])") << 1.0f << false << 0.5f
                               << false;
    }

    void apiCallsDriveTheEngine()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        FakeMixer mixer({{QStringLiteral("app"), QStringLiteral("App")}});
        // Not started: buildResponse() is called directly, so no socket or reader thread takes
        // part.
        HubServer server;
        server.setPairingKey("secret");
        server.setMixer(CompanionMixer::of(mixer.engine.get()));
        const QByteArray answer
            = server.buildResponse(QStringLiteral("POST"), QString::fromLatin1(path), body, QByteArray("secret")).bytes;
        QVERIFY(answer.endsWith(R"({"ok":true})"));
        // The command reaches the engine on the main thread's next turn.
        QCoreApplication::sendPostedEvents(&server, QEvent::MetaCall);
        // Checked before the pointer is dereferenced below.
        QVERIFY(mixer.app(QStringLiteral("app")));
        QTEST(mixer.app(QStringLiteral("app"))->volume, "appVolume");
        QTEST(mixer.app(QStringLiteral("app"))->isMuted, "appMuted");
        QTEST(mixer.engine->systemVolume(), "systemVolume");
        QTEST(mixer.engine->systemMuted(), "systemMuted");
    }

    void numbersAreShortestWithWholeValuesDotZero_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1.0f << QStringLiteral("1.0");
        QTest::newRow("zero") << 0.0f << QStringLiteral("0.0");
        QTest::newRow("half") << 0.5f << QStringLiteral("0.5");
        QTest::newRow("0.35") << 0.35f << QStringLiteral("0.35");
        QTest::newRow("0.37") << 0.37f << QStringLiteral("0.37");
        QTest::newRow("0.1") << 0.1f << QStringLiteral("0.1");
        // Whole numbers gain ".0", but an exponent is left as it is.
        QTest::newRow("tiny") << 1e-05f << QStringLiteral("1e-05");
    }

    void numbersAreShortestWithWholeValuesDotZero()
    {
        QFETCH(float, value);
        QTEST(QString::fromLatin1(CompanionMixer::numberText(value)), "text");
        // The text must read back as the same float. For example 0.35f is about 0.34999999 as a
        // double, but "0.35" is the shortest text that returns to it.
        QCOMPARE(CompanionMixer::numberText(value).toFloat(), value);
    }

    void statusEscapesNamesAsJSON()
    {
        // The literal is split after \x01 because the f that follows is a hexadecimal digit and
        // would otherwise become part of the escape.
        const QString name = QStringLiteral("a\"b\\c\nd\te\x01"
                                            "f<g>\u00e9");
        const QString json
            = QString::fromUtf8(CompanionMixer::stateJSON({{QStringLiteral("i\"d"), name, 0.35f, true}}, 0.5f, true));
        // Quotes, backslashes and control characters are escaped; the angle brackets and the é
        // stay as they are.
        QCOMPARE(json,
                 QStringLiteral("{\"system\":0.5,\"systemMuted\":true,\"apps\":[{\"id\":\"i\\\"d\","
                                "\"name\":\"a\\\"b\\\\c\\nd\\te\\u0001f<g>\u00e9\","
                                "\"volume\":0.35,\"muted\":true}]}"));
        const QJsonObject app = QJsonDocument::fromJson(json.toUtf8()).object()[QLatin1String("apps")][0].toObject();
        QCOMPARE(app[QLatin1String("name")].toString(), name);
    }

    void lanIPv4_data()
    {
        QTest::addColumn<std::vector<InterfaceAddress>>("interfaces");
        QTest::addColumn<QString>("address");
        // The wired address is listed first, so the expected one shows that the kind of interface
        // outweighs the order.
        QTest::newRow("Wi-Fi over wired") << std::vector{interface("eth0", "10.0.0.2"), interface("wlp2s0", "10.0.0.3")}
                                          << QStringLiteral("10.0.0.3");
        QTest::newRow("wired over bridge")
            << std::vector{interface("br0", "10.0.1.1"), interface("enp3s0", "10.0.0.2")} << QStringLiteral("10.0.0.2");
        QTest::newRow("list order among equals")
            << std::vector{interface("enp3s0", "10.0.0.2"), interface("eth1", "10.0.0.4")}
            << QStringLiteral("10.0.0.2");
        // A bridge is a last resort: it loses to a wired interface in the row above but is taken
        // when nothing better is there.
        QTest::newRow("a bridge alone") << std::vector{interface("bridge0", "10.0.1.1")} << QStringLiteral("10.0.1.1");
        QTest::newRow("containers and tunnels skipped")
            << std::vector{interface("docker0", "172.17.0.1"),   interface("veth12ab", "172.17.0.2"),
                           interface("virbr0", "192.168.122.1"), interface("tun0", "10.8.0.2"),
                           interface("wg0", "10.9.0.2"),         interface("lo", "127.0.0.1")}
            << QString();
        // One reason to skip for each entry: the first is down, the second is not IPv4, the third
        // has a loopback address. Only the bridge is left.
        QTest::newRow("down, not IPv4, loopback address skipped")
            << std::vector{interface("wlan0", "10.0.0.5", false), interface("wlan0", "fe80::1", true, false),
                           interface("eth0", "127.0.0.2"), interface("br0", "10.0.1.1")}
            << QStringLiteral("10.0.1.1");
        QTest::newRow("link-local only") << std::vector{interface("wlan0", "169.254.3.4")} << QString();
    }

    void lanIPv4()
    {
        QFETCH(std::vector<InterfaceAddress>, interfaces);
        QFETCH(QString, address);
        FakeNetworkInterfaces fake;
        fake.entries = interfaces;
        // No candidate is turned into an empty string, which is how the rows write it.
        QCOMPARE(LocalHub::lanIPv4(fake).value_or(QString()), address);
        // The base URL falls back to loopback when there is no candidate.
        LocalHub hub(fake, *m_preferences);
        QVERIFY(waitUntilRunning(hub));
        QCOMPARE(hub.baseURL()->host(), address.isEmpty() ? QStringLiteral("127.0.0.1") : address);
    }

    void noInterfaceListMeansNoAddress()
    {
        FakeNetworkInterfaces fake;
        // Not an empty list but no list at all, as when the interfaces cannot be read.
        fake.entries = std::nullopt;
        QVERIFY(!LocalHub::lanIPv4(fake));
    }

    void fallsBackToAnotherPortWhenTaken()
    {
        QTcpServer blocker;
        blocker.listen(QHostAddress::Any, LocalHub::preferredPort); // may already be taken by someone else
        LocalHub hub(m_interfaces, *m_preferences);
        QVERIFY(waitUntilRunning(hub));
        QVERIFY(portOf(hub) != LocalHub::preferredPort);
        // Settling for another port is not reported as an error.
        QVERIFY(!hub.lastError());
        QCOMPARE(hub.baseURL()->toString(), QStringLiteral("http://127.0.0.1:%1/").arg(portOf(hub)));
        QCOMPARE(exchange(portOf(hub), {"GET / HTTP/1.1\r\n\r\n"}).response, page());
        // The key follows the #, and browsers do not send that part of a URL to the server.
        QCOMPARE(hub.phoneURL(), hub.baseURL()->toString() + QStringLiteral("#k=") + hub.pairingKey());

        // A restart before the old listener's readiness is announced shows only the new one.
        LocalHub restarted(m_interfaces, *m_preferences);
        QSignalSpy announced(&restarted, &LocalHub::baseURLChanged);
        restarted.start();
        restarted.stop();
        QVERIFY(waitUntilRunning(restarted));
        // Gives a late announcement from the first, stopped listener the time to arrive, so that
        // the count below would catch it.
        QTest::qWait(50);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(exchange(portOf(restarted), {"GET / HTTP/1.1\r\n\r\n"}).response, page());
    }

    void runningOutOfDescriptorsKeepsThePort()
    {
        LocalHub hub(m_interfaces, *m_preferences);
        QVERIFY(waitUntilRunning(hub));
        // A copy, compared at the end to show that the hub neither moved to another port nor lost
        // its address.
        const QUrl url = *hub.baseURL();
        // Every reader thread has its event loop, and the descriptors that
        // takes, before the limit drops.
        for (int i = 0; i < HubServer::readerThreads; ++i)
            QCOMPARE(exchange(quint16(url.port()), {"GET / HTTP/1.1\r\n\r\n"}).response, page());
        // Connections made while the process has no descriptor left, so the
        // hub cannot accept them for now.
        std::vector<int> clients;
        // Duplicates that use up the descriptor numbers still free below the lowered limit.
        std::vector<int> fillers; // the free numbers below the limit
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Runs once in the test body and again through the guard. Clearing the list keeps the
        // second run from closing numbers that have been reused since.
        const auto release = [&] {
            for (int fd : fillers)
                ::close(fd);
            fillers.clear();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        };
        const auto releaseOnFailure = qScopeGuard(release);
        const auto closeClients = qScopeGuard([&] {
            for (int fd : clients)
                ::close(fd);
        });
        // The sockets are created while descriptors can still be had; connecting them later needs
        // no new ones.
        for (int i = 0; i < 4; ++i)
            clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        rlimit tight = saved;
        // The limit is one above the highest permitted number. If the clients were 40 to 43, it
        // would become 44, keeping all of them usable and allowing nothing higher.
        tight.rlim_cur = 0;
        for (int fd : clients)
            tight.rlim_cur = std::max<rlim_t>(tight.rlim_cur, rlim_t(fd) + 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        // dup() takes the lowest free number each time, so it fills the gaps until it fails with
        // none left.
        for (int fd; (fd = ::dup(clients.front())) >= 0;)
            fillers.push_back(fd);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(url.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes these connections from the listen queue, so connect() succeeds
        // although the hub has not accepted them.
        for (int fd : clients)
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Runs the event loop so that the hub meets the failing accepts while there is still no
        // descriptor.
        QTest::qWait(300);
        release();
        QVERIFY(hub.isRunning());
        QVERIFY(!hub.lastError());
        QCOMPARE(hub.baseURL(), url);
        QCOMPARE(exchange(quint16(url.port()), {"GET / HTTP/1.1\r\n\r\n"}).response, page());
    }

    void shareIsNothingUntilReady()
    {
        LocalHub hub(m_interfaces, *m_preferences);
        QVERIFY(!hub.share(m_sharedFile, QStringLiteral("report.txt")));
        // The test does not call start(): creating the hub and asking it to share must be enough
        // to get it running.
        QVERIFY(QTest::qWaitFor([&] { return hub.isRunning(); }, 15000));
        QVERIFY(hub.share(m_sharedFile, QStringLiteral("report.txt")));
    }

    void shareLinksKeepTwentyAndRevokeTheRest()
    {
        LocalHub hub(m_interfaces, *m_preferences);
        hub.attach(nullptr);
        QVERIFY(waitUntilRunning(hub));
        QSignalSpy changed(&hub, &LocalHub::shareLinksChanged);
        ModelRecorder recorder(hub.shareLinkModel());
        QList<LocalHub::ShareLink> made;
        // One more than the 20 links kept, so the first one, made[0], is pushed out.
        for (int i = 0; i < 21; ++i)
            made.append(*hub.share(m_sharedFile, QStringLiteral("My File %1.pdf").arg(i)));
        QCOMPARE(changed.count(), 21);
        // New links enter at row 0. For the 21st the oldest goes first, from row 19, and only then
        // is the new one inserted, so the model does not exceed 20 rows.
        QCOMPARE(recorder.take(),
                 QStringList(20, "insert 0..0") << "remove 19..19"
                                                << "insert 0..0");
        QCOMPARE(recorder.column("id").first(), QVariant(made.last().id));
        QCOMPARE(recorder.column("url").first(), QVariant(made.last().url));
        QCOMPARE(recorder.column("fileName").last(), QVariant(made[1].fileName));
        QCOMPARE(hub.shareLinks().size(), 20);
        QCOMPARE(hub.shareLinks().first(), made.last());
        QCOMPARE(hub.shareLinks().last(), made[1]);
        for (const LocalHub::ShareLink& link : made) {
            // 16 Base64 characters less any "+" and "/".
            QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{8,16}$")).match(link.token).hasMatch(),
                     qPrintable(link.token));
            QCOMPARE(link.id, link.token);
        }
        QCOMPARE(made[3].url.toEncoded(),
                 QByteArray("http://127.0.0.1:") + QByteArray::number(portOf(hub)) + "/share/"
                     + made[3].token.toLatin1() + "/My%20File%203.pdf");
        // The encoded path is sent as it stands in the link, so the test follows the URL a
        // recipient would open.
        QCOMPARE(exchange(portOf(hub), {"GET " + made[3].url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n\r\n"})
                     .response,
                 expected("200 OK", "application/octet-stream", "hello",
                          R"(Content-Disposition: attachment; filename="My%20File%203.pdf")"));
        QCOMPARE(download(hub, made[0].token).response, expired());

        hub.revokeShare(made[5].token);
        QCOMPARE(hub.shareLinks().size(), 19);
        // The newest link, made[20], is at row 0, so made[5] is at row 20 - 5 = 15.
        QCOMPARE(recorder.take(), QStringList{"remove 15..15"});
        QVERIFY(!hub.shareLinks().contains(made[5]));
        QCOMPARE(download(hub, made[5].token).response, expired());
        QCOMPARE(download(hub, made[6].token).response.left(15), QByteArray("HTTP/1.1 200 OK"));
        // An unknown token is ignored: the list keeps its size and the model reports nothing.
        hub.revokeShare(QStringLiteral("unknown"));
        QCOMPARE(hub.shareLinks().size(), 19);
        QCOMPARE(recorder.take(), QStringList{});

        hub.stop();
        // The 19 remaining rows go in one removal, not one by one.
        QCOMPARE(recorder.take(), QStringList{"remove 0..18"});
        QVERIFY(!hub.isRunning());
        QVERIFY(!hub.baseURL());
        QVERIFY(hub.shareLinks().isEmpty());
        QVERIFY(waitUntilRunning(hub));
        QVERIFY(hub.shareLinks().isEmpty());
        // A restart does not bring old links back, although the file is still there.
        QCOMPARE(download(hub, made[6].token).response, expired());
    }

    void pairingKeyIsRandomAndKept()
    {
        Preferences preferences(m_dir.filePath(QStringLiteral("keys.conf")));
        // This hub is gone at the end of the statement, so the same key on the next line can only
        // come from the preferences.
        const QString key = LocalHub(m_interfaces, preferences).pairingKey();
        // 16 bytes in Base64 without padding: 128 / 6, rounded up, is 22 characters.
        QCOMPARE(key.size(), 22); // 128 bits
        QCOMPARE(LocalHub(m_interfaces, preferences).pairingKey(), key);
        Preferences other(m_dir.filePath(QStringLiteral("other.conf")));
        QVERIFY(LocalHub(m_interfaces, other).pairingKey() != key);
        // A stored key of the wrong length is not used; a new one of 22 characters takes its
        // place.
        preferences.setValue(QLatin1String(LocalHub::pairingKeyPreference), QStringLiteral("short"));
        QCOMPARE(LocalHub(m_interfaces, preferences).pairingKey().size(), 22);
    }

    // A key the phone already holds must survive the program killed a moment
    // after it was made, before any coalesced write of the preferences.
    void aNewPairingKeyIsInTheFileAtOnce()
    {
        const QString path = m_dir.filePath(QStringLiteral("first-run.conf"));
        Preferences preferences(path);
        preferences.setValue(QStringLiteral("unrelated"), 1); // a write already waiting
        // Creating the hub is what makes and stores the key. The event loop does not run before
        // the file is read, so a write put off until later would be missed.
        const LocalHub hub(m_interfaces, preferences);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray line = QByteArray(LocalHub::pairingKeyPreference) + '=' + hub.pairingKey().toLatin1() + '\n';
        QVERIFY2(file.readAll().contains(line), line.constData());
    }
};

// HubTests is declared in a source file, so its moc code has to be included after the class for
// its slots and signals to work.
TESSERMOOR_TEST_MAIN(HubTests)
#include "HubTests.moc"
