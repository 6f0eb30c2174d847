/*
 * Answers a phone's HTTP requests: its page, the mixer's state, mixer commands and shared files.
 * On a reader thread, received routes a request by method, path and pairing key, and waits for a
 * body only when it is a command. Readers work from a Published snapshot that the setters replace
 * as a whole, so a status request never touches the mixer. Commands are passed to this object's
 * thread, where setMixer, publishStatus and apply must run, since they use m_mixer without a lock.
 */
#include "Hub/HubServer.h"

#include "Foundation/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

namespace {

// The download name goes between quotes in a header line: a quote, a
// backslash or a control character in it is percent-encoded, so it can end
// neither the quoted string nor the line.
QByteArray dispositionFileName(const QString& name)
{
    QByteArray out;
    for (const char byte : name.toUtf8()) {
        const auto u = static_cast<unsigned char>(byte);
        // A percent sign and bytes from 0x80 up pass unchanged. A line feed, 0x0a, has the
        // one-digit hex text a, which is padded to give %0A.
        if (u == '"' || u == '\\' || u < 0x20 || u == 0x7f)
            out += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        else
            out += byte;
    }
    return out;
}

bool sameKey(QByteArrayView given, QByteArrayView expected)
{
    // With no key set nothing matches, not even an empty or absent one, so route refuses every
    // path under /api/.
    if (expected.isEmpty())
        return false;
    // Every byte of the expected key is compared whatever the input, so the
    // time taken does not tell how much of a guess was right.
    unsigned difference = given.size() != expected.size();
    // A short key is compared as if filled up with zero bytes, a long one only over the expected
    // length; the size difference noted above keeps both from matching.
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference
            |= static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    return difference == 0;
}

QByteArray textResponse(int status, const QByteArray& text)
{
    return HubServer::http(status, "text/plain", text);
}

} // namespace

// The Server starts its threads only in startReaders or serve, so passing it *this here lets no
// request in early. The first Published already holds the absent mixer's status, so there is an
// answer before setMixer is called.
HubServer::HubServer(Limits limits, QObject* parent)
    : QObject(parent)
    , m_current(std::make_shared<Published>(Published{
          CompanionMixer::absentStateJSON(), http(200, "application/json", CompanionMixer::absentStateJSON()), {}, {}}))
    , m_tooLarge(http(413, "text/plain", "Request too large"))
    , m_http(*this, limits, {readerThreads, QStringLiteral("app.tessermoor.local-hub.reads"), lcHub})
{}

HubServer::~HubServer() = default;

QString HubServer::startReaders()
{
    return m_http.startReaders();
}

void HubServer::serve(qintptr listener, std::function<void(const QString&)> failed)
{
    m_http.serve(listener, std::move(failed));
}

void HubServer::stopServing()
{
    m_http.stopServing();
}

void HubServer::setMixer(std::unique_ptr<CompanionMixer> mixer)
{
    m_mixer = std::move(mixer);
    // publishStatus looks at m_mixer anew, so a late notice from an earlier mixer's engine
    // publishes the state of the one held now.
    if (m_mixer)
        m_mixer->watch(this, [this] { publishStatus(); });
    publishStatus();
}

void HubServer::publishStatus()
{
    const QByteArray status = m_mixer && m_mixer->exists() ? m_mixer->stateJSON() : CompanionMixer::absentStateJSON();
    const QByteArray answer = http(200, "application/json", status);
    publish([&](Published& published) {
        published.status = status;
        published.statusAnswer = answer;
    });
}

void HubServer::setShareFiles(const QHash<QString, QString>& files)
{
    publish([&](Published& published) { published.shareFiles = files; });
}

void HubServer::setPairingKey(const QByteArray& key)
{
    publish([&](Published& published) { published.pairingKey = key; });
}

// Changes a copy and puts it in place, so a reader still holding the old state sees it unchanged.
// The change runs with m_published held and must not publish in turn: the outer copy would
// overwrite the inner one.
void HubServer::publish(const std::function<void(Published&)>& change)
{
    const QMutexLocker lock(&m_published);
    auto next = std::make_shared<Published>(*m_current);
    change(*next);
    m_current = std::move(next);
    // Raised while the lock is held, so a reader that sees the new number waits and finds the new
    // state. Raised before locking, it could be recorded with the old state, which would then stay
    // until the next change.
    m_publishedVersion.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const HubServer::Published> HubServer::published() const
{
    const QMutexLocker lock(&m_published);
    return m_current;
}

// A view belongs to one reader thread and needs no lock; the shared lock is taken only after a
// change. The reference lasts until the same reader's next refresh, so it must not be kept for
// later work.
const HubServer::Published& HubServer::published(int reader) const
{
    ReaderView& view = m_readerViews[size_t(reader)];
    // Loaded before the state is taken: if version 5 is published in between, the view holds state
    // 5 marked 4, and the next call just fetches it again.
    const quint64 version = m_publishedVersion.load(std::memory_order_acquire);
    if (version != view.version) {
        const QMutexLocker lock(&m_published);
        view.published = m_current;
        // What was taken is at least as new as `version`.
        view.version = version;
    }
    return *view.published;
}

// Only a command reads its body: every other request, a keyless one above
// all, is answered as soon as its header is in.
Http::Reply HubServer::received(const Http::Request& incoming)
{
    const Http::RequestHead& head = incoming.head;
    const int reader = incoming.reader;
    const Published& current = published(reader);
    const Request request = route(head.method, head.path, head.valueView(pairingKeyHeader), current);
    if (request.route != Route::Command)
        return Http::Reply::answer(respond(request, {}, current));
    // The request is captured by value and the state fetched again once the body is in, since
    // current may have been replaced by then.
    return Http::Reply::afterBody(maxBodyBytes, [this, request, reader](const QByteArray& body) {
        return Http::Reply::answer(respond(request, body, published(reader)));
    });
}

Http::Answer HubServer::tooLarge()
{
    return {m_tooLarge};
}

HubServer::Request HubServer::route(const QString& method, const QString& rawPath,
                                    const std::optional<QByteArrayView>& key,
                                    const Published& published) const
{
    // The first piece between question marks that is not empty.
    QStringView path = rawPath;
    // The text /api/status?x=1 gives /api/status; a path of question marks alone has no such
    // piece, stays whole and ends as not found.
    for (const QStringView piece : QStringView(rawPath).tokenize(QLatin1Char('?'), Qt::SkipEmptyParts)) {
        path = piece;
        break;
    }
    if (path == QLatin1String("/") || path == QLatin1String("/index.html"))
        return {Route::Page};
    // Checked before any API path is recognised, so without the key an unknown one gets 401 too,
    // not 404.
    if (path.startsWith(QLatin1String("/api/"))) {
        if (!sameKey(key.value_or(QByteArrayView()), published.pairingKey))
            return {Route::Unauthorized};
    }
    if (path == QLatin1String("/api/status"))
        return {Route::Status};
    const bool post = method == QLatin1String("POST");
    if (post && path == QLatin1String("/api/volume"))
        return {Route::Command, CompanionMixer::Command::Volume};
    if (post && path == QLatin1String("/api/mute"))
        return {Route::Command, CompanionMixer::Command::Mute};
    if (path.startsWith(QLatin1String("/share/")))
        return {Route::Share, {}, path.toString()};
    return {Route::NotFound};
}

HubServer::Response HubServer::buildResponse(const QString& method, const QString& path, const QByteArray& body,
                                             const std::optional<QByteArray>& key)
{
    const std::shared_ptr<const Published> current = published();
    const auto keyView = key ? std::optional<QByteArrayView>(*key) : std::nullopt;
    return respond(route(method, path, keyView, *current), body, *current);
}

HubServer::Response HubServer::respond(const Request& request, const QByteArray& body, const Published& published)
{
    switch (request.route) {
    case Route::Page:
        return {http(200, "text/html; charset=utf-8", phonePage())};
    case Route::Unauthorized:
        return {textResponse(401, "Unauthorized")};
    case Route::Status:
        return {published.statusAnswer};
    case Route::Command:
        // Whatever the body holds, and whatever the mixer makes of it.
        command(request.command, body);
        return {http(200, "application/json", R"({"ok":true})")};
    case Route::Share:
        return shareResponse(request.path, published);
    case Route::NotFound:
        break;
    }
    return {textResponse(404, "Not found")};
}

QByteArray HubServer::statusJSON() const
{
    return published()->status;
}

void HubServer::command(CompanionMixer::Command command, const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return;
    QJsonObject fields = document.object();
    if (command == CompanionMixer::Command::Volume)
        return setVolume(std::move(fields));
    // From a reader thread this only queues the call on this object's thread, so the ok answer
    // does not mean the command has taken effect.
    QMetaObject::invokeMethod(this, [this, command, fields = std::move(fields)] { apply(command, fields); });
}

// A slider sends levels faster than a busy main thread may apply them (each
// is stored): the levels for one target that arrive while one waits to be
// applied replace it, so the main thread never falls behind by more than one
// level per target. Mute commands toggle, so each is applied.
void HubServer::setVolume(QJsonObject fields)
{
    const QJsonValue id = fields.value(QLatin1String("id"));
    // The empty target stands for the system volume; CompanionMixer::apply likewise takes an empty
    // or non-string id as naming no application.
    const QString target = id.isString() ? id.toString() : QString();
    {
        const QMutexLocker lock(&m_commands);
        // Looked up before the insert and under the same lock, so a level either reaches the call
        // already queued or queues its own. With 0.3 waiting, 0.4 and then 0.5 replace the entry,
        // and the one queued call applies 0.5.
        const bool waiting = m_pendingVolumes.contains(target);
        m_pendingVolumes.insert(target, std::move(fields));
        if (waiting)
            return;
    }
    // The lock must be free by now: on this object's own thread the call runs at once and takes it
    // again.
    QMetaObject::invokeMethod(this, [this, target] {
        QJsonObject latest;
        {
            const QMutexLocker lock(&m_commands);
            latest = m_pendingVolumes.take(target);
        }
        apply(CompanionMixer::Command::Volume, latest);
    });
}

void HubServer::apply(CompanionMixer::Command command, const QJsonObject& fields)
{
    // The engine may have been destroyed while the command was queued.
    if (m_mixer && m_mixer->exists())
        m_mixer->apply(command, fields);
}

HubServer::Response HubServer::shareResponse(const QString& path, const Published& published)
{
    // For /share/k/a.txt the pieces are share, k and a.txt: k is looked up in shareFiles, and
    // a.txt, which may be left out, becomes the download name.
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces[0] != QLatin1String("share"))
        return {textResponse(404, "Not found")};
    std::optional<QString> location;
    if (const auto found = published.shareFiles.constFind(pieces[1]); found != published.shareFiles.constEnd())
        location = *found;
    if (!location) {
        qCWarning(lcHub) << "refused a Wi-Fi share download: the link is unknown or revoked";
        return {textResponse(404, "Expired")};
    }
    auto file = std::make_shared<QFile>(*location);
    // A sequential device has no size known in advance, and the header must state the length.
    if (!file->open(QIODevice::ReadOnly) || file->isSequential()) {
        qCWarning(lcHub) << "refused a Wi-Fi share download: its file cannot be read";
        return {textResponse(404, "Expired")};
    }
    const QString name = pieces.size() >= 3 ? pieces[2] : QFileInfo(*location).fileName();
    // The file follows its header from disk, a chunk at a time.
    return {httpHead(200, "application/octet-stream", file->size(),
                     {"Content-Disposition: attachment; filename=\"" + dispositionFileName(name) + '"'}),
            std::move(file)};
}

QByteArray HubServer::http(int status, const QByteArray& contentType, const QByteArray& body,
                           const QList<QByteArray>& extraHeaderLines)
{
    return httpHead(status, contentType, body.size(), extraHeaderLines) + body;
}

QByteArray HubServer::httpHead(int status, const QByteArray& contentType, qint64 contentLength,
                               const QList<QByteArray>& extraHeaderLines)
{
    // Any page may ask the hub: the API is guarded by the pairing key.
    QList<QByteArray> fields;
    fields.reserve(extraHeaderLines.size() + 1);
    fields << QByteArrayLiteral("Access-Control-Allow-Origin: *") << extraHeaderLines;
    return Http::Answer::head(status, contentType, contentLength, fields);
}

const QByteArray& HubServer::phonePage()
{
    // Read once, on first use, while other threads that ask wait for it. If the resource cannot be
    // opened, the empty page is kept for the rest of the run.
    static const QByteArray page = [] {
        QFile file(QStringLiteral(":/hub/phone/index.html"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return page;
}
