/*
 * Drives a real HTTP server over loopback sockets and compares the raw bytes that come back, up to
 * the close of the connection. Most tests build a Serving, which puts a TestHandler behind a
 * listening port, and talk to it through the blocking client, often by way of exchange(). The
 * handler picks a kind of reply by path: a streamed body, a whole one, a refusal, a late answer or
 * a file. Streamed bodies leave their counts in a shared Seen, kept in atomics so that a test may
 * read them while the server is still at work.
 */
#include "Http/Handler.h"
#include "Http/Server.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QTcpServer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// A blocking client on loopback, safe on any thread; every wait ends within 15 s.
class Client {
public:
    // A failed connect is not reported here. It shows in the first send(), which then returns
    // false.
    explicit Client(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Set before connect(), because on Linux the send timeout bounds the connect as well.
        const timeval patience{15, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when the server reset the connection (or 15 s passed) before all had gone.
    bool send(QByteArrayView bytes)
    {
        // The kernel may take only part of the bytes, so the loop goes on from where the last call
        // stopped. MSG_NOSIGNAL turns a write to a closed connection into an error here; without
        // it SIGPIPE would end the whole test program.
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t done = ::send(m_fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (done <= 0)
                return false;
            sent += done;
        }
        // An empty view skips the loop, so the result then says only whether the connection was
        // made.
        return m_connected;
    }

    struct Received {
        QByteArray bytes;
        int error = 0; // 0: the server closed in order
    };
    // Everything until the server closes.
    Received receive()
    {
        Received out;
        char buffer[65536];
        // A stream socket hands over arbitrary pieces, so only the end of the connection marks the
        // end of the answer. recv() gives 0 for an orderly close; below zero, errno tells a reset
        // (ECONNRESET) from a timeout (EAGAIN). Bytes that came before a failure are kept in the
        // result.
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                out.bytes.append(buffer, got);
                continue;
            }
            out.error = got == 0 ? 0 : errno;
            return out;
        }
    }

private:
    int m_fd;
    bool m_connected = false;
};

// The expected bytes come from the same Answer::whole() the handler uses, so a comparison checks
// that an answer arrives complete and alone, not how its header is worded.
QByteArray answerBytes(int status, const QByteArray& body)
{
    return Http::Answer::whole(status, "text/plain", body).bytes;
}

// What the test's handler saw of streamed bodies.
struct Seen {
    // A sink adds to exactly one of these two: `finished` when its body was completed, `abandoned`
    // when it was destroyed without that.
    std::atomic<int> finished{0};
    std::atomic<int> abandoned{0};
    std::atomic<qint64> largestChunk{0};
    std::atomic<int> chunks{0};
};

// Hashes a body as it comes; refuses it once it passes `quota` bytes.
class HashingSink : public Http::BodySink {
public:
    HashingSink(Seen& seen, qint64 quota)
        : m_seen(seen)
        , m_quota(quota)
    {}
    // Destruction is the one event common to a refused body, a vanished client and a declined
    // length, so the count of abandoned bodies is taken here. The sink holds Seen by reference,
    // which must therefore outlive it.
    ~HashingSink() override
    {
        if (!m_finished)
            ++m_seen.abandoned;
    }

    std::optional<Http::Answer> received(QByteArrayView bytes) override
    {
        ++m_seen.chunks;
        qint64 largest = m_seen.largestChunk.load();
        // Raises the maximum without a lock. A failed exchange reloads `largest` with the current
        // value, so the loop tries again only while this chunk is still the larger one.
        while (bytes.size() > largest && !m_seen.largestChunk.compare_exchange_weak(largest, bytes.size())) {
        }
        m_size += bytes.size();
        // A body of exactly the quota passes: with 1048576 allowed, byte 1048577 brings the
        // refusal. An answer returned here refuses the body, while nullopt lets it go on.
        if (m_size > m_quota)
            return Http::Answer::whole(413, "application/json", R"({"code":"quota_exceeded"})");
        m_hash.addData(bytes);
        return std::nullopt;
    }

    Http::Reply finished() override
    {
        // Set before the sink is destroyed, or the destructor would count a completed body as
        // abandoned too.
        m_finished = true;
        ++m_seen.finished;
        return Http::Reply::answer(Http::Answer::whole(
            200, "text/plain", QByteArray::number(m_size) + ' ' + m_hash.result().toHex()));
    }

private:
    Seen& m_seen;
    const qint64 m_quota;
    qint64 m_size = 0;
    bool m_finished = false;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

// Routes of the test: what each kind of reply does, on a real server.
class TestHandler : public Http::Handler {
public:
    Seen seen;
    QString filePath;
    QMutex lock;
    QList<Http::Responder> waiting; // guarded by `lock`

    Http::Reply received(const Http::Request& request) override
    {
        const QString& path = request.head.path;
        // The default is 2 to the power of 40, far above the 64 MiB cap of the streaming route, so
        // without the header the quota never takes part. Text that is no number becomes 0, which
        // refuses the first byte.
        const qint64 quota = request.head.value("x-quota").value_or("1099511627776").toLongLong();
        // The sink is made before the declared length has been held against the cap. A body
        // declared too long therefore still creates one sink, which is dropped unused and counted
        // as abandoned.
        if (path == QLatin1String("/stream"))
            return Http::Reply::streamBody(64 * 1024 * 1024, std::make_unique<HashingSink>(seen, quota));
        if (path == QLatin1String("/whole"))
            return Http::Reply::afterBody(1024, [](const QByteArray& body) {
                return Http::Reply::answer(Http::Answer::whole(200, "text/plain", body));
            });
        if (path == QLatin1String("/refuse"))
            return Http::Reply::refuse(Http::Answer::whole(413, "application/json", R"({"code":"file_too_large"})"));
        if (path == QLatin1String("/later")) {
            // The server delivers requests while the test's own thread counts and takes
            // responders, so the list is touched only under the lock.
            const QMutexLocker locked(&lock);
            waiting.append(request.responder());
            return Http::Reply::later();
        }
        if (path == QLatin1String("/file")) {
            auto file = std::make_shared<QFile>(filePath);
            // Starting at offset 3 shows that the answer runs from the file's current position and
            // not from its beginning.
            if (!file->open(QIODevice::ReadOnly) || !file->seek(3))
                return Http::Reply::answer(Http::Answer::whole(500, "text/plain", "no file"));
            return Http::Reply::answer(Http::Answer::rest(200, "application/octet-stream", std::move(file)));
        }
        if (path == QLatin1String("/peer"))
            return Http::Reply::answer(Http::Answer::whole(200, "text/plain", request.peerAddress().toLatin1()));
        return Http::Reply::answer(Http::Answer::whole(404, "text/plain", "Not found"));
    }

    Http::Answer tooLarge() override { return Http::Answer::whole(413, "text/plain", "Request too large"); }

    int waitingCount()
    {
        const QMutexLocker locked(&lock);
        return int(waiting.size());
    }
    Http::Responder takeWaiting()
    {
        const QMutexLocker locked(&lock);
        // takeFirst() needs a list that is not empty, so the tests wait for waitingCount() to
        // reach 1 before they call this.
        return waiting.takeFirst();
    }
};

// A handler and its server, listening on an ephemeral loopback port.
struct Serving {
    // Members are destroyed in reverse order, so the server goes first, while the handler it was
    // given and the listening socket still exist.
    TestHandler handler;
    QTcpServer listener;
    Http::Server server;

    explicit Serving(Http::Limits limits = {})
        : server(handler, limits, {2, QStringLiteral("tests.http.reads"), nullptr})
    {
        // Port 0 lets the system choose a free port, so tests can run side by side. If listening
        // fails nothing is served and port() is 0, which the tests notice as a failed connection.
        if (listener.listen(QHostAddress::LocalHost, 0)) {
            listener.pauseAccepting(); // the server's readers take every connection
            server.serve(listener.socketDescriptor(), [](const QString&) {});
        }
    }
    ~Serving() { server.stopServing(); }
    quint16 port() const { return listener.serverPort(); }
};

// Varied content, unlike a run of one letter, makes a lost, repeated or misplaced chunk change the
// hash.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Builds the head alone; callers append the body. `length` is only what the head declares, and
// some tests send fewer bytes on purpose. Each line in `fields` must bring its own CRLF, since it
// is placed straight before Content-Length.
QByteArray post(const QByteArray& path, qint64 length, const QByteArray& fields = {})
{
    return "POST " + path + " HTTP/1.1\r\n" + fields + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

// Sends `request` from a thread of its own (the server may answer before
// all of it has gone), then reads the answer.
struct Exchange {
    bool sent = false;
    Client::Received received;
};
// Sends every piece before the first read, on the calling thread. An answer that comes early waits
// in the client's socket buffer, so a large body gets through only if the server goes on reading
// after it has answered.
Exchange exchange(quint16 port, const QList<QByteArray>& pieces)
{
    Exchange out;
    Client client(port);
    out.sent = true;
    // send() stands left of the && so that later pieces are still tried after a failure, and one
    // failure is enough to keep `sent` false.
    for (const QByteArray& piece : pieces)
        out.sent = client.send(piece) && out.sent;
    out.received = client.receive();
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the test of
// the same name, which then runs once for each row.
class ServerTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A body larger than all incomplete requests may hold together reaches
    // its route a chunk at a time, never held whole.
    void bodiesStreamInChunks()
    {
        // 256 KiB against a body of 8 MiB and 5 bytes: gathering the body before passing it on
        // would go far over this limit.
        Serving serving({.maxPendingBytes = 256 * 1024});
        // The odd length is not a multiple of any even chunk size, so a shorter last chunk has to
        // be handled too.
        const QByteArray body = randomBytes(8 * 1024 * 1024 + 5, 1);
        const QByteArray hash = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
        // The head and the first bytes of the body in one piece, the rest in three.
        const Exchange result = exchange(serving.port(), {post("/stream", body.size()) + body.first(100),
                                                          body.sliced(100, 3 * 1024 * 1024),
                                                          body.sliced(100 + 3 * 1024 * 1024)});
        QVERIFY(result.sent);
        QCOMPARE(result.received.error, 0);
        QCOMPARE(result.received.bytes, answerBytes(200, QByteArray::number(body.size()) + ' ' + hash));
        QCOMPARE(serving.handler.seen.finished.load(), 1);
        QCOMPARE(serving.handler.seen.abandoned.load(), 0);
        QVERIFY(serving.handler.seen.chunks.load() > 1);
        QVERIFY(serving.handler.seen.largestChunk.load() <= Http::Server::chunkBytes);
    }

    void emptyStreamedBodyFinishesAtOnce()
    {
        Serving serving;
        // With no body there are no bytes to pass on, yet the sink must still be finished, as its
        // finished() is what produces the answer.
        const Exchange result = exchange(serving.port(), {post("/stream", 0)});
        QCOMPARE(result.received.bytes,
                 answerBytes(200, "0 " + QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(serving.handler.seen.finished.load(), 1);
    }

    // A refused upload is answered while it still arrives, and the rest is
    // read and dropped: the client sends it all and reads the answer, with
    // no reset on either side.
    void refusalsAreAnsweredAndDrained_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qsizetype>("bodySize");
        QTest::addColumn<QByteArray>("answer");
        const qsizetype large = 24 * 1024 * 1024; // more than both sides' socket buffers hold
        // The sink refuses soon after 1 MiB, with about 23 MiB of the body still to come.
        QTest::newRow("over the sink's quota")
            << post("/stream", large, "X-Quota: 1048576\r\n") << large
            << Http::Answer::whole(413, "application/json", R"({"code":"quota_exceeded"})").bytes;
        QTest::newRow("refused by its head") << post("/refuse", large) << large
                                             << Http::Answer::whole(413, "application/json",
                                                                    R"({"code":"file_too_large"})")
                                                    .bytes;
        // One byte over the cap: 67108865 declared against 67108864 allowed. The answer is the
        // handler's tooLarge(), not the sink's.
        QTest::newRow("declared over the route's cap")
            << post("/stream", 64 * 1024 * 1024 + 1) << qsizetype(64 * 1024 * 1024 + 1)
            << answerBytes(413, "Request too large");
        // Only byte 1048577 crosses the quota, so the refusal comes as the body ends. It must win
        // over finished(), which would otherwise answer 200.
        QTest::newRow("quota passed by the last byte")
            << post("/stream", 1024 * 1024 + 1, "X-Quota: 1048576\r\n") << qsizetype(1024 * 1024 + 1)
            << Http::Answer::whole(413, "application/json", R"({"code":"quota_exceeded"})").bytes;
    }

    void refusalsAreAnsweredAndDrained()
    {
        QFETCH(QByteArray, head);
        QFETCH(qsizetype, bodySize);
        QFETCH(QByteArray, answer);
        // Lingering alone would give up on the body at once.
        Serving serving({.lingerTimeout = std::chrono::milliseconds(1)});
        const QByteArray body(bodySize, 'x');
        const Exchange result = exchange(serving.port(), {head, body});
        QVERIFY2(result.sent, "the server reset the connection while the body was on its way");
        QCOMPARE(result.received.error, 0);
        QCOMPARE(result.received.bytes, answer);
        QCOMPARE(serving.handler.seen.finished.load(), 0);
        // Polled, because the client can have its answer before the server destroys the sink. The
        // /refuse route never makes a sink, so its count stays 0.
        QTRY_COMPARE(serving.handler.seen.abandoned.load(), head.startsWith("POST /stream") ? 1 : 0);
    }

    void aClientGoneMidBodyAbandonsTheSink()
    {
        Serving serving;
        {
            Client client(serving.port());
            // 1000 bytes are declared and 400 sent, so the body can't be complete when the client
            // goes.
            QVERIFY(client.send(post("/stream", 1000) + QByteArray(400, 'x')));
            // Waits until the sink has received something; closing earlier could test a connection
            // whose body was never begun.
            QTRY_VERIFY(serving.handler.seen.chunks.load() >= 1);
        }
        QTRY_COMPARE(serving.handler.seen.abandoned.load(), 1);
        QCOMPARE(serving.handler.seen.finished.load(), 0);
    }

    // A streamed body has the request timeout between its pieces, not for
    // all of it.
    void aSlowStreamedBodyIsKept()
    {
        // Eight gaps of 300 ms add up to 2400 ms, past the 1500 ms allowed, though each gap stays
        // well below it. One deadline for the whole body would fail this test.
        Serving serving({.requestTimeout = std::chrono::milliseconds(1500)});
        Client client(serving.port());
        QVERIFY(client.send(post("/stream", 8)));
        for (int i = 0; i < 8; ++i) {
            QTest::qWait(300); // 2.4 s in all
            QVERIFY(client.send("y"));
        }
        QCOMPARE(client.receive().bytes,
                 answerBytes(200, "8 " + QCryptographicHash::hash("yyyyyyyy", QCryptographicHash::Sha256).toHex()));
    }

    void wholeBodiesStayCapped_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QByteArray>("answer");
        // The body is split inside the word, with its first part sent along with the head, so the
        // route must get "hello" joined again.
        QTest::newRow("in pieces") << QList<QByteArray>{post("/whole", 5) + "he", "llo"} << answerBytes(200, "hello");
        // 1025 is one byte over the route's 1024. No body follows, so the refusal has to come from
        // the declared length alone.
        QTest::newRow("over the cap") << QList<QByteArray>{post("/whole", 1025)} << answerBytes(413, "Request too large");
    }

    void wholeBodiesStayCapped()
    {
        QFETCH(QList<QByteArray>, pieces);
        Serving serving;
        QTEST(exchange(serving.port(), pieces).received.bytes, "answer");
    }

    // An answer given later, from another thread; once only, and never to
    // a connection that has gone.
    void answersMayComeLater()
    {
        Serving serving({.requestTimeout = std::chrono::milliseconds(1000)});
        Client::Received received;
        // receive() blocks until the server closes, so it needs a thread of its own while this one
        // gives the answer. `received` is read only after join(), which makes the access orderly.
        std::thread client([&] {
            Client c(serving.port());
            c.send("GET /later HTTP/1.1\r\n\r\n");
            received = c.receive();
        });
        QTRY_COMPARE(serving.handler.waitingCount(), 1);
        const Http::Responder responder = serving.handler.takeWaiting();
        // answer() tells whether the answer was accepted: true for the first, false for a second
        // on the same request.
        QVERIFY(responder.answer(Http::Answer::whole(200, "text/plain", "at last")));
        QVERIFY(!responder.answer(Http::Answer::whole(200, "text/plain", "twice")));
        client.join();
        QCOMPARE(received.bytes, answerBytes(200, "at last"));

        // One never answered is dropped after the request timeout; an answer after that goes nowhere.
        Client late(serving.port());
        QVERIFY(late.send("GET /later HTTP/1.1\r\n\r\n"));
        QTRY_COMPARE(serving.handler.waitingCount(), 1);
        // The server closes after its 1 s timeout without sending a byte, well inside the client's
        // 15 s of patience.
        QCOMPARE(late.receive().bytes, QByteArray());
        const Http::Responder expired = serving.handler.takeWaiting();
        QVERIFY(!expired.answer(Http::Answer::whole(200, "text/plain", "too late")));
        // A responder made by default belongs to no request, so it too must turn the answer down.
        QVERIFY(!Http::Responder().answer(Http::Answer::whole(200, "text/plain", "nobody")));
    }

    void fileAnswersSendTheRestOfTheFile()
    {
        QTemporaryDir folder;
        Serving serving;
        serving.handler.filePath = folder.filePath(QStringLiteral("data.bin"));
        const QByteArray contents = randomBytes(3 * 1024 * 1024 + 7, 2);
        QFile file(serving.handler.filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
        // Closing writes out what QFile still buffers; the handler opens the file by itself and
        // would otherwise miss the tail.
        file.close();
        const Exchange result = exchange(serving.port(), {"GET /file HTTP/1.1\r\n\r\n"});
        QCOMPARE(result.received.bytes,
                 Http::Answer::head(200, "application/octet-stream", contents.size() - 3) + contents.sliced(3));
        // The bound follows from the chunk size and not from the file's length, so loading a long
        // file into the queue at once would break it.
        QVERIFY(serving.server.peakQueuedBytes() <= 2 * Http::Server::chunkBytes);
    }

    void handlersSeeThePeer()
    {
        Serving serving;
        QCOMPARE(exchange(serving.port(), {"GET /peer HTTP/1.1\r\n\r\n"}).received.bytes,
                 answerBytes(200, "127.0.0.1"));
    }
};

TESSERMOOR_TEST_MAIN(ServerTests)
#include "ServerTests.moc"
