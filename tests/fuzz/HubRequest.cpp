#include "fuzz/FuzzMixer.h"
#include "fuzz/FuzzTargets.h"

#include "Http/RequestHead.h"
#include "Hub/HubServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <memory>

namespace {

constexpr char pairingKey[] = "k3y-0123456789abcdef";

struct Hub {
    HubServer server;
    FuzzMixer* mixer;

    Hub()
    {
        auto owned = std::make_unique<FuzzMixer>();
        mixer = owned.get();
        server.setMixer(std::move(owned));
        server.setPairingKey(pairingKey);
        server.setShareFiles(
            {{QStringLiteral("T0KEN"), fuzzScratchFile(QStringLiteral("shared.txt"), "shared bytes")}});
    }
};

// One hub for every input. It goes while the application object still
// exists (its reader threads hand their objects back through the event
// loop, which delivers nothing once the application is gone), so a static
// that outlived a runner's application would leak them.
Hub& theHub()
{
    static std::unique_ptr<Hub> hub;
    if (!hub) {
        hub = std::make_unique<Hub>();
        qAddPostRoutine([] { hub.reset(); });
    }
    return *hub;
}

// "/api/…" before any query, as the router sees it.
bool isApi(const QString& path)
{
    const QString route = path.split(QLatin1Char('?'), Qt::SkipEmptyParts).value(0, path);
    return route.startsWith(QLatin1String("/api/"));
}

} // namespace

// The input is what a client sent on one connection. Its header is read as
// the connection reads it, and the request is answered as the server
// answers it: the answer must be well-formed HTTP, and the API must refuse
// a request without the pairing key.
int fuzzHubRequest(const uint8_t* data, size_t size)
{
    Hub& hub = theHub();
    const QByteArray received = fuzzBytes(data, size);
    const Http::RequestHead::End end = Http::RequestHead::find(received);
    if (end.extent != Http::RequestHead::Extent::Complete)
        return 0; // still incomplete, or refused whole
    const Http::RequestHead head = Http::RequestHead::read(QByteArrayView(received).first(end.length));
    FUZZ_CHECK(!head.method.isEmpty() && !head.path.isEmpty() && head.bodyLength >= 0);
    if (head.bodyLength > HubServer::maxBodyBytes)
        return 0; // refused
    const qsizetype bodyStart = end.length + 4;
    const QByteArray body = received.sliced(bodyStart).first(std::min(head.bodyLength, received.size() - bodyStart));
    const std::optional<QByteArray> key = head.value(HubServer::pairingKeyHeader);

    const HubServer::Response response = hub.server.buildResponse(head.method, head.path, body, key);
    const QByteArray& bytes = response.bytes;
    FUZZ_CHECK(bytes.startsWith("HTTP/1.1 "));
    const Http::RequestHead::End answerEnd = Http::RequestHead::find(bytes);
    FUZZ_CHECK(answerEnd.extent == Http::RequestHead::Extent::Complete && answerEnd.length > 0);
    // The answer's head reads as a request's would: its length is what follows.
    const qint64 declared = Http::RequestHead::read(bytes.first(answerEnd.length)).bodyLength;
    FUZZ_CHECK(declared == (response.file ? response.file->size() : bytes.size() - answerEnd.length - 4));
    const int status = bytes.mid(9, 3).toInt();
    if (isApi(head.path) && key != QByteArray(pairingKey))
        FUZZ_CHECK(status == 401);
    if (status == 200 && bytes.contains("Content-Type: application/json"))
        FUZZ_CHECK(QJsonDocument::fromJson(bytes.sliced(answerEnd.length + 4)).isObject());
    fuzzDrainEvents(); // mixer commands run on the main thread
    return 0;
}
