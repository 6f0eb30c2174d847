/*
 * Keeps files as objects in an S3 bucket, through signed requests that are all built by send(). A
 * file being written is cut into parts, each spooled to disk first because its hash has to be
 * signed before its bytes go out. pump() then picks the next request: a whole PUT, the start of a
 * multipart upload, more parts or the completion. The handlers of these replies lead back to
 * pump(), or to finish() or fail(), whose callback may destroy the writer, so nothing may touch it
 * afterwards. Reads stream from the reply itself; removals and aborts report no result to their
 * caller.
 */
#include "server/S3FileStore.h"

#include "server/Secrets.h"
#include "server/ServerLogging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

using Pairs = QList<std::pair<QByteArray, QByteArray>>;

const QByteArray emptyHash = SigV4::sha256Hex({});
constexpr qint64 downloadBufferBytes = 1024 * 1024;

int statusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool succeeded(const QNetworkReply* reply)
{
    // Both tests are needed: redirects are not followed, so a 3xx can arrive without a network
    // error. 204 / 100 is 2 and passes, 307 / 100 is 3 and does not; with no answer at all the
    // status reads as 0.
    return reply->error() == QNetworkReply::NoError && statusOf(reply) / 100 == 2;
}

// The text of the first <name> element of a small XML answer.
QByteArray element(const QByteArray& xml, const QByteArray& name)
{
    const QByteArray open = '<' + name + '>';
    const qsizetype start = xml.indexOf(open);
    const qsizetype end = xml.indexOf("</" + name + '>', start);
    if (start < 0 || end < 0)
        return {};
    return xml.mid(start + open.size(), end - start - open.size());
}

bool loopbackHost(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// A part of an upload, spooled to disk until the store has taken it.
struct Part {
    int number = 0;
    QString path;
    QByteArray hash; // hex SHA-256 of its bytes
};

// One upload to the bucket: parts of the store's size are spooled and sent
// as they fill, two at a time; the commit sends the rest and completes
// (or, for a file of one part, PUTs it whole).
class S3Writer : public FileStore::Writer {
public:
    // Holds a reference, so the store has to outlive its writers; even the destructor may send
    // through it.
    S3Writer(S3FileStore& store, QByteArray key)
        : m_store(store)
        , m_key(std::move(key))
    {
    }
    ~S3Writer() override;
    bool write(QByteArrayView bytes) override;
    void commit(std::function<void(bool)> done) override;

private:
    bool startPart();
    void sealPart();
    void pump();
    void initiate();
    void putWhole(const Part& part);
    bool uploadPart(const Part& part);
    void complete();
    void fail(const char* what, const QNetworkReply* reply = nullptr);
    void finish(bool kept);
    QIODevice* partBody(const Part& part);
    void watch(QNetworkReply* reply, std::function<void(QNetworkReply*)> then);
    void cancelReplies();

    S3FileStore& m_store;
    QByteArray m_key;
    std::unique_ptr<QFile> m_partFile;
    QCryptographicHash m_partHash{QCryptographicHash::Sha256};
    qint64 m_partSize = 0;
    int m_parts = 0; // sealed so far
    QList<Part> m_queue; // sealed and not sent yet
    QStringList m_spooled; // every part file, removed at the end
    QMap<int, QByteArray> m_etags;
    // Empty until the upload has started, and again once it is completed or aborted; an id still
    // here when the writer goes is aborted by the destructor.
    QByteArray m_uploadId;
    // Kept out of m_replies so that cancelReplies() lets it finish: its answer may bring an id
    // that has to be aborted.
    QNetworkReply* m_initiating = nullptr;
    QList<QNetworkReply*> m_replies; // parts, a whole file or the completion
    bool m_failed = false;
    bool m_committing = false;
    bool m_completing = false;
    bool m_kept = false;
    std::function<void(bool)> m_done;
};

S3Writer::~S3Writer()
{
    cancelReplies();
    if (m_initiating) {
        // The store may still make the upload: end it once its id is known.
        QNetworkReply* reply = m_initiating;
        reply->disconnect();
        S3FileStore* store = &m_store;
        const QByteArray key = m_key;
        QObject::connect(reply, &QNetworkReply::finished, store, [store, reply, key] {
            reply->deleteLater();
            const QByteArray id = element(reply->readAll(), "UploadId");
            if (!id.isEmpty())
                store->abortUpload(key, id);
        });
    }
    if (!m_kept && !m_uploadId.isEmpty())
        m_store.abortUpload(m_key, m_uploadId);
    else if (!m_kept && m_committing && !m_failed)
        m_store.remove(QString::fromLatin1(m_key)); // a whole PUT cut short may have landed
    m_partFile.reset();
    for (const QString& path : std::as_const(m_spooled))
        QFile::remove(path);
}

void S3Writer::cancelReplies()
{
    // The list is emptied first and each reply disconnected before its abort, since abort() emits
    // finished and the handlers would otherwise run for work already given up.
    const QList<QNetworkReply*> replies = std::exchange(m_replies, {});
    for (QNetworkReply* reply : replies) {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

bool S3Writer::startPart()
{
    const QString path = m_store.spoolFolder() + QLatin1Char('/') + Secrets::newId() + QStringLiteral(".part");
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        return false;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_spooled.append(path);
    m_partFile = std::move(file);
    m_partHash.reset();
    m_partSize = 0;
    return true;
}

void S3Writer::sealPart()
{
    // Needs an open part. Closing writes out what QFile still buffers, so the reader that
    // partBody() opens sees every byte the hash covers. Part numbers start at 1.
    m_partFile->close();
    m_queue.append({++m_parts, m_partFile->fileName(), m_partHash.result().toHex()});
    m_partFile.reset();
}

bool S3Writer::write(QByteArrayView bytes)
{
    if (m_failed || m_committing)
        return false;
    // A part is opened only when bytes are left to put in it, so a file ending on a boundary gets
    // no empty last part. With parts of 8 bytes and 5 in the open one, a write of 20 goes in as 3,
    // 8, 8 and 1: three parts are sealed and one byte stays in a fourth.
    while (!bytes.isEmpty()) {
        if (!m_partFile && !startPart()) {
            fail("could not spool a part");
            return false;
        }
        const QByteArrayView piece = bytes.first(std::min<qint64>(bytes.size(), m_store.partBytes() - m_partSize));
        if (m_partFile->write(piece.data(), piece.size()) != piece.size()) {
            fail("could not spool a part");
            return false;
        }
        m_partHash.addData(piece);
        m_partSize += piece.size();
        m_written += piece.size();
        bytes = bytes.sliced(piece.size());
        if (m_partSize == m_store.partBytes())
            sealPart();
    }
    pump();
    // m_done is set only by commit(), so a failure up to here has no callback that could end the
    // writer, and m_failed can still be read.
    return !m_failed;
}

void S3Writer::commit(std::function<void(bool)> done)
{
    if (m_failed || m_committing)
        return done(false);
    m_done = std::move(done);
    m_committing = true;
    // An empty file has no part yet; one of zero bytes is made so that there is something to PUT.
    // m_done is already set, so a failure here reaches the caller.
    if (!m_partFile && m_parts == 0 && !startPart())
        return fail("could not spool a part");
    if (m_partFile)
        sealPart();
    pump();
}

void S3Writer::pump()
{
    if (m_failed)
        return;
    // A commit with one part and nothing started takes the single PUT; otherwise the first sealed
    // part starts a multipart upload. With parts of 8 bytes, a file of 5 is PUT whole, while one
    // of 8 is sealed during write() and goes as a multipart upload of one part.
    if (m_uploadId.isEmpty()) {
        if (m_initiating)
            return;
        if (m_committing && m_parts == 1) {
            if (!m_queue.isEmpty())
                putWhole(m_queue.takeFirst());
        } else if (m_parts > 0) {
            initiate();
        }
        return;
    }
    while (m_replies.size() < S3FileStore::partsInFlight && !m_queue.isEmpty())
        if (!uploadPart(m_queue.takeFirst()))
            return; // failed: this writer may be gone
    // Waits until the queue and the replies are both empty, as only then is the ETag of each part
    // known.
    if (m_committing && m_queue.isEmpty() && m_replies.isEmpty() && !m_completing)
        complete();
}

QIODevice* S3Writer::partBody(const Part& part)
{
    // The caller makes the reply the file's parent, so the file stays open as long as the request
    // may read it.
    auto* file = new QFile(part.path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

void S3Writer::watch(QNetworkReply* reply, std::function<void(QNetworkReply*)> then)
{
    m_replies.append(reply);
    // What `then` calls may end this writer: nothing touches it afterwards.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, then = std::move(then)] {
        // Off the list first: pump() then sees the free slot, and cancelReplies() leaves alone the
        // reply being handled. deleteLater() lets `then` still read it.
        m_replies.removeOne(reply);
        reply->deleteLater();
        then(reply);
    });
}

void S3Writer::initiate()
{
    m_initiating = m_store.send("POST", m_key, {{"uploads", {}}}, emptyHash, nullptr);
    QObject::connect(m_initiating, &QNetworkReply::finished, m_initiating, [this] {
        // Cleared at once, so pump() no longer waits for the start. If the writer failed
        // meanwhile, pump() does nothing and the id stays for the destructor to abort.
        QNetworkReply* reply = std::exchange(m_initiating, nullptr);
        reply->deleteLater();
        m_uploadId = succeeded(reply) ? element(reply->readAll(), "UploadId") : QByteArray();
        if (m_uploadId.isEmpty())
            return fail("could not start a multipart upload", reply);
        pump();
    });
}

void S3Writer::putWhole(const Part& part)
{
    QIODevice* body = partBody(part);
    if (!body)
        return fail("could not read a spooled part");
    QNetworkReply* reply = m_store.send("PUT", m_key, {}, part.hash, body);
    body->setParent(reply);
    watch(reply, [this](QNetworkReply* reply) {
        if (!succeeded(reply))
            return fail("could not store a file", reply);
        finish(true);
    });
}

bool S3Writer::uploadPart(const Part& part)
{
    QIODevice* body = partBody(part);
    if (!body) {
        fail("could not read a spooled part");
        return false;
    }
    QNetworkReply* reply = m_store.send(
        "PUT", m_key, {{"partNumber", QByteArray::number(part.number)}, {"uploadId", m_uploadId}}, part.hash, body);
    body->setParent(reply);
    watch(reply, [this, part](QNetworkReply* reply) {
        const QByteArray etag = reply->rawHeader("ETag");
        // A part without an ETag could not be named in the completion, so it counts as failed.
        if (!succeeded(reply) || etag.isEmpty())
            return fail("could not store a part", reply);
        m_etags.insert(part.number, etag);
        // The store has the part, so its disk space is given back now; the path stays in
        // m_spooled, and removing it again later does nothing.
        QFile::remove(part.path);
        pump();
    });
    return true;
}

void S3Writer::complete()
{
    m_completing = true;
    QByteArray xml = "<CompleteMultipartUpload>";
    // The map goes in key order, which a completion requires: 1, 2, 3 even when part 2 was stored
    // last. ETags usually come in quotes, and these are escaped with the other special characters.
    for (auto it = m_etags.cbegin(); it != m_etags.cend(); ++it)
        xml += "<Part><PartNumber>" + QByteArray::number(it.key()) + "</PartNumber><ETag>"
            + QString::fromLatin1(it.value()).toHtmlEscaped().toLatin1() + "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    QNetworkReply* reply
        = m_store.send("POST", m_key, {{"uploadId", m_uploadId}}, SigV4::sha256Hex(xml), nullptr, xml);
    watch(reply, [this](QNetworkReply* reply) {
        // A completion can fail after its 200, with an error in the body.
        const QByteArray body = reply->readAll();
        if (!succeeded(reply) || body.contains("<Error>"))
            return fail("could not complete a multipart upload", reply);
        m_uploadId.clear(); // kept: nothing to abort
        finish(true);
    });
}

void S3Writer::fail(const char* what, const QNetworkReply* reply)
{
    if (m_failed)
        return;
    m_failed = true;
    if (reply)
        qCWarning(lcServer) << "S3 storage" << what << "- HTTP status" << statusOf(reply) << reply->error();
    else
        qCWarning(lcServer) << "S3 storage" << what;
    cancelReplies();
    // The id is moved out, so the destructor does not abort the same upload again.
    if (!m_uploadId.isEmpty())
        m_store.abortUpload(m_key, std::exchange(m_uploadId, {}));
    finish(false);
}

void S3Writer::finish(bool kept)
{
    m_kept = kept;
    for (const QString& path : std::exchange(m_spooled, {}))
        QFile::remove(path);
    m_partFile.reset();
    // Moved to a local first: it is called at most once, and the function object outlives the
    // writer if the call destroys it.
    if (auto done = std::exchange(m_done, nullptr))
        done(kept); // last: it may end this writer
}

} // namespace

std::optional<S3Location> S3Location::parse(const QString& text, QString* error)
{
    const QUrl url(text);
    static const QRegularExpression bucketPattern(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"));
    static const QRegularExpression regionPattern(QStringLiteral("^[a-z0-9-]+$"));
    S3Location location;
    // As written: the address's host would be lower-cased, naming another bucket.
    const QString bucket = text.mid(5).section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), 0, 0);
    location.bucket = bucket.toLatin1();
    // The pattern allows 3 to 63 characters. As `bucket` is cut from the raw text, a user name, a
    // port or an upper-case letter is refused with it rather than quietly dropped or changed.
    if (url.scheme() != QLatin1String("s3") || !bucketPattern.match(bucket).hasMatch()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/"))) {
        *error = QStringLiteral("--storage wants s3://BUCKET?endpoint=URL&region=REGION, with a bucket's name.");
        return std::nullopt;
    }
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("region")))
        location.region = query.queryItemValue(QStringLiteral("region")).toLatin1();
    if (!regionPattern.match(QString::fromLatin1(location.region)).hasMatch()) {
        *error = QStringLiteral("The S3 region should be a name such as eu-west-1.");
        return std::nullopt;
    }
    if (!query.hasQueryItem(QStringLiteral("endpoint"))) {
        // AWS itself: the bucket in the host name, unless a dot in it would
        // not match the certificate's wildcard.
        location.endpoint = QUrl(QStringLiteral("https://s3.%1.amazonaws.com").arg(QString::fromLatin1(location.region)));
        location.pathStyle = location.bucket.contains('.');
        return location;
    }
    // Decoded in full, as an address inside a query may be percent-encoded. One with a path is
    // refused, because objectUrl() builds on the scheme and host alone and would lose it.
    QUrl endpoint(query.queryItemValue(QStringLiteral("endpoint"), QUrl::FullyDecoded));
    const bool https = endpoint.scheme() == QLatin1String("https");
    if (!endpoint.isValid() || endpoint.host().isEmpty() || (!https && endpoint.scheme() != QLatin1String("http"))
        || !(endpoint.path().isEmpty() || endpoint.path() == QLatin1String("/"))) {
        *error = QStringLiteral("The S3 endpoint should be an address such as https://s3.example.org:9000.");
        return std::nullopt;
    }
    if (!https && !loopbackHost(endpoint.host())) {
        *error = QStringLiteral("The S3 endpoint must use https: plain http would carry the files and the signed "
                                "requests in the clear (it is allowed only to this machine).");
        return std::nullopt;
    }
    if (endpoint.port() == (https ? 443 : 80))
        endpoint.setPort(-1); // the Host header says no port for the default one
    endpoint.setPath({});
    location.endpoint = endpoint;
    return location;
}

QByteArray S3Location::host() const
{
    // send() signs this as the host header and objectUrl() puts it in the address, so the two
    // agree. For the bucket files at h:9000 it is h:9000 in path style and files.h:9000 otherwise.
    const QByteArray authority = endpoint.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1();
    return pathStyle ? authority : bucket + '.' + authority;
}

QByteArray S3Location::objectPath(const QByteArray& key) const
{
    // One encoded form serves both the signature and the request, as the store works out the
    // signature from the path it receives. Key k in the bucket files gives /files/k in path style
    // and /k otherwise.
    return SigV4::uriEncode((pathStyle ? '/' + bucket : QByteArray()) + '/' + key, true);
}

QUrl S3Location::objectUrl(const QByteArray& key, const QByteArray& encodedQuery) const
{
    QByteArray url = endpoint.scheme().toLatin1() + "://" + host() + objectPath(key);
    if (!encodedQuery.isEmpty())
        url += '?' + encodedQuery;
    // Everything is encoded by now; strict parsing does not repair it, which could change what was
    // signed.
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

S3FileStore::S3FileStore(S3Location location, SigV4::Credentials credentials, QString spoolFolder,
                         qint64 partBytes, QObject* parent)
    : QObject(parent)
    , m_location(std::move(location))
    , m_credentials(std::move(credentials))
    , m_spool(std::move(spoolFolder))
    , m_partBytes(partBytes)
{
    // A signature covers the host and the path, so it would not hold at the address a redirect
    // names; a 3xx is left to count as a failure.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

S3FileStore::~S3FileStore() = default;

std::optional<SigV4::Credentials> S3FileStore::credentialsFromEnvironment(QString* error)
{
    SigV4::Credentials credentials{qgetenv("AWS_ACCESS_KEY_ID"), qgetenv("AWS_SECRET_ACCESS_KEY"),
                                   qgetenv("AWS_SESSION_TOKEN")};
    if (credentials.accessKeyId.isEmpty() || credentials.secretAccessKey.isEmpty()) {
        *error = QStringLiteral("S3 storage needs the store's keys in AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.");
        return std::nullopt;
    }
    return credentials;
}

bool S3FileStore::prepare(QString* error)
{
    return clearedFolder(m_spool, error);
}

std::unique_ptr<FileStore::Writer> S3FileStore::create(const QString& name)
{
    if (!plainName(name))
        return nullptr;
    // Nothing is sent yet: the first request goes out when a part fills or at the commit.
    return std::make_unique<S3Writer>(*this, name.toUtf8());
}

void S3FileStore::open(const QString& name, std::function<void(Reading)> opened)
{
    if (!plainName(name))
        return opened({});
    QNetworkReply* reply = send("GET", name.toUtf8(), {}, emptyHash, nullptr);
    // The client takes the bytes as fast as it can; the rest waits in the store.
    reply->setReadBufferSize(downloadBufferBytes);
    // Answered once the head is in (or the request failed), and outside the
    // reply's own signal, so that an answer nobody takes may delete it.
    auto answered = std::make_shared<bool>(false);
    // Acts on whichever signal comes first, and once only: metaDataChanged when the head is in,
    // finished when the request ended before that. The connected copies share the one flag.
    const auto answer = [this, reply, opened, answered] {
        if (std::exchange(*answered, true))
            return;
        disconnect(reply, nullptr, this, nullptr);
        // The length is handed on with the body, so an answer that does not state one is treated
        // as a failed read. A 404 gives the same empty result but is not logged.
        const bool found = statusOf(reply) == 200 && reply->header(QNetworkRequest::ContentLengthHeader).isValid();
        if (!found && statusOf(reply) != 404)
            qCWarning(lcServer) << "S3 storage could not read a file - HTTP status" << statusOf(reply) << reply->error();
        QMetaObject::invokeMethod(
            this,
            [reply, opened, found] {
                if (!found) {
                    reply->deleteLater();
                    return opened({});
                }
                const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                // The receiver owns the reply from here; deleting it ends the download.
                opened({std::unique_ptr<QIODevice>(reply), length});
            },
            Qt::QueuedConnection);
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, answer);
    connect(reply, &QNetworkReply::finished, this, answer);
}

void S3FileStore::remove(const QString& name)
{
    if (plainName(name))
        track(send("DELETE", name.toUtf8(), {}, emptyHash, nullptr), "could not remove a file");
}

void S3FileStore::abortUpload(const QByteArray& key, const QByteArray& uploadId)
{
    track(send("DELETE", key, {{"uploadId", uploadId}}, emptyHash, nullptr), "could not abort an upload");
}

void S3FileStore::track(QNetworkReply* reply, const char* what)
{
    ++m_pending;
    connect(reply, &QNetworkReply::finished, this, [this, reply, what] {
        --m_pending;
        reply->deleteLater();
        // Gone already is as good as removed.
        if (!succeeded(reply) && statusOf(reply) != 404)
            qCWarning(lcServer) << "S3 storage" << what << "- HTTP status" << statusOf(reply) << reply->error();
    });
}

// payloadHash has to be the hash of exactly the bytes sent, from `body` or else from `bytes`,
// since it is both signed and sent as a header. A body is read while the request runs, so the
// writer parents it to the reply. Callers delete the reply once it has finished.
QNetworkReply* S3FileStore::send(const QByteArray& method, const QByteArray& key, const Pairs& query,
                                 const QByteArray& payloadHash, QIODevice* body, const QByteArray& bytes)
{
    // Read once: the date header and the signature have to name the same moment, and two readings
    // could fall on either side of a second or of midnight.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One list feeds both the signature and the request below; a header signed but not sent as
    // signed would make the store refuse the request.
    Pairs headers{{"host", m_location.host()}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", SigV4::amzDate(now)}};
    if (!m_credentials.sessionToken.isEmpty())
        headers.append({"x-amz-security-token", m_credentials.sessionToken});
    const SigV4::Request signing{method, m_location.objectPath(key), query, headers, payloadHash};

    QByteArrayList pairs;
    for (const auto& [name, value] : query)
        pairs.append(SigV4::uriEncode(name, false) + '=' + SigV4::uriEncode(value, false));
    QNetworkRequest request(m_location.objectUrl(key, pairs.join('&')));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // The Host header is signed as written; HTTP/2 would send it otherwise.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Authorization",
                         SigV4::authorization(signing, {now, m_location.region, "s3"}, m_credentials));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      body ? QByteArrayLiteral("application/octet-stream") : QByteArrayLiteral("application/xml"));
    if (body) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        return m_network.sendCustomRequest(request, method, body);
    }
    return m_network.sendCustomRequest(request, method, bytes);
}
