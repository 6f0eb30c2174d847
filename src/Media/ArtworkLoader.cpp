/*
 * Turns an artwork address into a small decoded picture and remembers the outcome. load() picks a
 * route by scheme: local files go straight to decode(), web addresses go through fetch() first,
 * and other schemes settle with a null image from the event loop. The routes meet in settle(),
 * which clears the pending mark, stores the result and then emits settled(). The cache locks its
 * own mutex because other threads read it, while the pending set and the network manager have no
 * lock and stay on the loader's thread.
 */
#include "Media/ArtworkLoader.h"

#include "Foundation/Logging.h"
#include "Foundation/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// Decodes `device` to at most `maxSide` pixels a side; a picture that
// claims to be huge is scaled while it is read.
QImage decoded(QIODevice* device, int maxSide)
{
    QImageReader reader(device);
    // Applies the orientation stored in the picture. The size read below is the one before
    // rotation, which does not matter because the bound is a square.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // 4000x3000 with a side of 256 becomes 256x192. A 10000x10 strip would come out as 256x0, an
    // empty size, so expandedTo() raises it to 256x1.
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

QImage decodedFile(const QString& path, qint64 maxBytes, int maxSide)
{
    QFile file;
    const RegularFile::Refusal refusal = RegularFile::open(file, path, maxBytes);
    if (refusal != RegularFile::Refusal::none) {
        qCWarning(lcMedia).noquote() << "Track artwork file" << RegularFile::describe(refusal);
        return {};
    }
    return decoded(&file, maxSide);
}

QImage decodedBytes(QByteArray bytes, int maxSide)
{
    // The buffer works on `bytes` through a pointer; as a by-value parameter it stays alive until
    // the decoding below is done.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return decoded(&buffer, maxSide);
}

} // namespace

bool ArtworkCache::contains(const QString& address) const
{
    QMutexLocker lock(&m_mutex);
    return m_images.contains(address);
}

QImage ArtworkCache::image(const QString& address) const
{
    QMutexLocker lock(&m_mutex);
    // A null image means either an unknown address or a remembered failure; contains() tells the
    // two apart.
    return m_images.value(address);
}

void ArtworkCache::insert(const QString& address, const QImage& image)
{
    QMutexLocker lock(&m_mutex);
    // An address inserted again keeps its old place, so m_order lists each key of m_images once. A
    // second entry would let the eviction below remove a picture that is still listed.
    if (!m_images.contains(address))
        m_order.append(address);
    m_images.insert(address, image);
    // Age counts from the first insertion, not from the last read: with a capacity of 16, the 17th
    // new address drops the one inserted first.
    while (m_order.size() > m_capacity)
        m_images.remove(m_order.takeFirst());
}

ArtworkLoader::ArtworkLoader(qint64 maxBytes, QObject* parent)
    : QObject(parent)
    , m_maxBytes(maxBytes)
    , m_workers(std::make_unique<WorkerPool>(QStringLiteral("artwork"), 2))
{}

ArtworkLoader::~ArtworkLoader() = default;

void ArtworkLoader::load(const QString& address)
{
    // A remembered failure counts as known too, so a bad address is not tried again until newer
    // ones have pushed it out of the cache. None of these early returns emits settled().
    if (address.isEmpty() || m_pending.contains(address) || m_cache->contains(address))
        return;
    m_pending.insert(address);
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (url.isLocalFile()) {
        // The path and the limit are copied into the job, so the worker never reads the loader's
        // members.
        decode(address,
               [path = url.toLocalFile(), maxBytes = m_maxBytes] { return decodedFile(path, maxBytes, maxSide); });
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        fetch(address, url);
    } else {
        qCWarning(lcMedia) << "Track artwork of scheme" << scheme << "is not loaded";
        // Settled later, like every other answer, so callers see one order.
        QMetaObject::invokeMethod(
            this, [this, address] { settle(address, {}); }, Qt::QueuedConnection);
    }
}

void ArtworkLoader::fetch(const QString& address, const QUrl& url)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // This limits the time without any progress, not the whole download, so a slow transfer that
    // keeps moving may take longer.
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    // Shared because the handlers below run after this function has returned and must see the same
    // bytes and flag.
    auto body = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);
    // Checked when headers arrive and again after each read, since a server may announce no
    // length, which reads as 0 here. A body of exactly m_maxBytes passes. The flag is set before
    // abort() because abort() makes the reply finish, and the finished handler must already know
    // why.
    const auto tooLarge = [this, reply, body, oversized] {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > m_maxBytes || body->size() > m_maxBytes) {
            *oversized = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, tooLarge);
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLarge] {
        body->append(reply->readAll());
        tooLarge();
    });
    connect(reply, &QNetworkReply::finished, this, [this, address, reply, body, oversized] {
        // The reply is still emitting this signal, so it can only be deleted later.
        reply->deleteLater();
        if (!*oversized)
            body->append(reply->readAll());
        // Without an HTTP answer the status is 0. Integer division accepts 200 to 299: 204 / 100
        // is 2, while 304 / 100 is 3.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*oversized || reply->error() != QNetworkReply::NoError || status / 100 != 2) {
            // The host alone: an address may carry a token of its site.
            qCWarning(lcMedia) << "Track artwork from" << reply->url().host() << "not loaded:"
                               << (*oversized ? QStringLiteral("larger than the limit") : reply->errorString());
            settle(address, {});
            return;
        }
        // The bytes move into the job, which then owns them independently of the reply; `body` is
        // not used after this.
        decode(address, [bytes = std::move(*body)] { return decodedBytes(bytes, maxSide); });
    });
}

void ArtworkLoader::decode(const QString& address, std::function<QImage()> work)
{
    // No value means the time ran out, a null image that decoding failed; both are stored as a
    // null image. The callback changes m_pending through settle(), so it has to run on the
    // loader's thread.
    m_workers->startFor<QImage>(this, std::chrono::milliseconds(decodeTimeoutMs), std::move(work),
                                [this, address](std::optional<QImage> image) {
                                    if (!image)
                                        qCWarning(lcMedia) << "Track artwork took too long to read; shown without it";
                                    else if (image->isNull())
                                        qCWarning(lcMedia) << "Track artwork could not be read as a picture";
                                    settle(address, image.value_or(QImage()));
                                });
}

void ArtworkLoader::settle(const QString& address, const QImage& image)
{
    // The cache is filled before the signal, so a listener that looks the address up in its
    // handler finds the result.
    m_pending.remove(address);
    m_cache->insert(address, image);
    Q_EMIT settled(address);
}
