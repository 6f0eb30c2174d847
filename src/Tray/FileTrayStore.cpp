#include "Tray/FileTrayStore.h"

#include "Foundation/ImageSources.h"
#include "Foundation/JsonFile.h"
#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Paths.h"
#include "Foundation/RegularFile.h"
#include "Foundation/Uuid.h"
#include "Foundation/WorkerPool.h"
#include "Alerts/NotchInboxStore.h"
#include "platform/DiskSync.h"
#include "platform/Thumbnailer.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

#include <filesystem>
#include <mutex>

namespace {

const QString indexName = QStringLiteral("index.json");

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool existsAt(const QString& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(fsPath(path), error).type() != std::filesystem::file_type::not_found
        && !error;
}

// Whether something the tray can use is there: a dangling link is not.
bool isUsable(const QString& path)
{
    std::error_code error;
    return std::filesystem::exists(fsPath(path), error) && !error;
}

// Removes a file, a folder with its contents or a link (never its target).
bool removeItem(const QString& path)
{
    std::error_code error;
    std::filesystem::remove_all(fsPath(path), error);
    return !error;
}

// A dropped link is copied as what it points to, so the tray holds the
// file even when the link or its target changes later; links inside a
// dropped folder are kept as links.
bool copyItem(const QString& source, const QString& destination)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(fsPath(source), error);
    if (error)
        return false;
    std::filesystem::copy(target, fsPath(destination),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          error);
    if (error)
        removeItem(destination);
    return !error;
}

// A stored name read from the index must name an entry of the tray folder
// itself, so that removing it can never reach outside the folder.
bool isSingleComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Aspect-fit and centred in `size` points at `scale`; small images are
// scaled up as well as large ones down.
QImage scaledImage(const QImage& image, QSizeF size, qreal scale)
{
    QImage canvas((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    const qreal factor
        = std::min(size.width() / std::max(image.width(), 1), size.height() / std::max(image.height(), 1));
    const QSizeF drawn = QSizeF(image.size()) * factor;
    const QPointF origin((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(origin, drawn), image);
    return canvas;
}

// On a worker: the picture at `path` decoded at about the size it is shown,
// as a thumbnail; null when it is no regular file within the cap or no
// picture.
QImage pictureThumbnail(const QString& path, QSizeF size, qreal scale)
{
    QFile file;
    if (RegularFile::open(file, path, FileTrayStore::largestPicture) != RegularFile::Refusal::none)
        return {};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize pixels = (size * scale).toSize();
    const QSize full = reader.size();
    // Decoded small where the format can (JPEG at an eighth, say), then fitted.
    if (full.isValid() && (full.width() > 2 * pixels.width() || full.height() > 2 * pixels.height()))
        reader.setScaledSize(full.scaled(pixels * 2, Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    return image.isNull() ? image : scaledImage(image, size, scale);
}

// On a worker: each copy in turn; true for each that is complete.
QList<bool> copyAll(const QList<std::pair<QString, QString>>& copies)
{
    QList<bool> done;
    for (const auto& [source, destination] : copies) {
        done.append((!existsAt(destination) || removeItem(destination)) && copyItem(source, destination));
        // Written out here: otherwise the index's own synced write on the
        // main thread waits for every copied byte to reach the disk.
        if (done.last())
            DiskSync::writeOut(destination);
    }
    return done;
}

std::optional<QUrl> urlFromItem(const ItemProvider::Item& item)
{
    std::optional<QUrl> url;
    if (const auto* data = std::get_if<QByteArray>(&item))
        url = QUrl::fromEncoded(*data);
    else if (const auto* given = std::get_if<QUrl>(&item))
        url = *given;
    else if (const auto* text = std::get_if<QString>(&item))
        url = QUrl(*text);
    if (!url || !url->isValid() || url->isEmpty())
        return std::nullopt;
    return url;
}

// The URLs of one drop, appended by the providers' completions from
// whatever threads they run on, in the order they finish.
struct DropCollection {
    std::mutex mutex;
    QList<QUrl> urls;
    size_t outstanding = 0;
};

} // namespace

FileTrayStore::FileTrayStore(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
    , m_file(lcTray)
    , m_itemModel(new KeyedListModel<Row>([](const Row& row) { return row.file.id; }, this))
    , m_pictureWorkers(std::make_unique<WorkerPool>(QStringLiteral("tray-pictures"), 2))
    , m_copyWorkers(std::make_unique<WorkerPool>(QStringLiteral("tray-copies"), 1))
{
    m_itemModel->addRole("id", [](const Row& row) { return row.file.id; });
    m_itemModel->addRole("originalName", [](const Row& row) { return row.file.originalName; });
    m_itemModel->addRole("fileUrl", [this](const Row& row) { return QUrl::fromLocalFile(storedPath(row.file)); });
    m_itemModel->addRole("createdAt", [](const Row& row) { return row.file.createdAt; });
    m_itemModel->addRole("isFolder", [this](const Row& row) { return isFolder(row.file); });
    m_itemModel->addRole("thumbnailSource", [](const Row& row) {
        return ImageSources::url(ImageSources::trayThumbnail, row.file.id, row.hasThumbnail ? 1 : 0);
    });
    // Connected first, so the model is current for every other observer.
    connect(this, &FileTrayStore::itemsChanged, this, &FileTrayStore::publishRows);
    connect(this, &FileTrayStore::thumbnailsChanged, this, &FileTrayStore::publishRows);
}

FileTrayStore::~FileTrayStore() = default;

std::optional<TrayFile> FileTrayStore::item(const QString& id) const
{
    for (const TrayFile& file : m_items) {
        if (file.id == id)
            return file;
    }
    return std::nullopt;
}

QString FileTrayStore::supportURL() const
{
    return Paths::storeFolder(folderName);
}

QString FileTrayStore::storedPath(const TrayFile& file) const
{
    return supportURL() + QLatin1Char('/') + file.storedName;
}

// A file still being copied in is judged by its source, as the copy will be.
bool FileTrayStore::isFolder(const TrayFile& file) const
{
    if (const auto copying = m_copying.constFind(file.id); copying != m_copying.cend())
        return *copying;
    return QFileInfo(storedPath(file)).isDir();
}

void FileTrayStore::ensureFolder() const
{
    Paths::storeFolder(folderName);
}

void FileTrayStore::load()
{
    ensureFolder();
    const QList<TrayFile> stored = m_file.load(supportURL() + QLatin1Char('/') + indexName);
    // Files still being copied in are not in the index yet but stay listed,
    // newest first as they were dropped.
    QList<TrayFile> kept;
    for (const TrayFile& file : std::as_const(m_items))
        if (m_copying.contains(file.id))
            kept.append(file);
    const qsizetype copying = kept.size();
    for (const TrayFile& file : std::as_const(stored)) {
        if (!isSingleComponent(file.storedName))
            continue;
        if (isUsable(storedPath(file)))
            kept.append(file);
        else if (existsAt(storedPath(file)))
            removeItem(storedPath(file)); // a dangling link: only the link goes
    }
    setItems(kept);
    if (kept.size() - copying != stored.size())
        save();
    for (const TrayFile& file : kept)
        requestThumbnail(file);
}

bool FileTrayStore::ingestProviders(const ItemProviders& providers)
{
    if (providers.empty())
        return false;
    auto collection = std::make_shared<DropCollection>();
    collection->outstanding = providers.size();
    const QPointer<FileTrayStore> store(this);
    for (const auto& provider : providers) {
        provider->loadFileURL([collection, store](ItemProvider::Item item) {
            const std::optional<QUrl> url = urlFromItem(item);
            std::lock_guard lock(collection->mutex);
            if (url)
                collection->urls.append(*url);
            if (--collection->outstanding > 0)
                return;
            MainQueue::async([store, urls = collection->urls] {
                if (store)
                    store->ingest(urls);
            });
        });
    }
    return true;
}

bool FileTrayStore::ingestPasteboard(const Pasteboard& pasteboard)
{
    const QList<QUrl> urls = pasteboard.readURLs(true);
    if (urls.isEmpty())
        return false;
    ingest(urls);
    return true;
}

void FileTrayStore::ingest(const QList<QUrl>& urls)
{
    ensureFolder();
    QList<TrayFile> batch;
    QList<std::pair<QString, QString>> copies;
    for (const QUrl& url : urls) {
        if (std::optional<PlannedCopy> planned = planCopy(url)) {
            batch.append(planned->file);
            copies.append({planned->source, planned->destination});
            m_copying.insert(planned->file.id, planned->isFolder);
        }
    }
    if (batch.isEmpty())
        return;
    setItems(batch + m_items);
    m_copyWorkers->startFor<QList<bool>>(
        this, std::chrono::milliseconds(copyTimeLimitMs), [copies] { return copyAll(copies); },
        [this, batch](std::optional<QList<bool>> copied) { finishCopies(batch, copied); });
}

// Files copied in get their thumbnails and reach the index; those whose
// copy failed (or was given up) leave the tray with what was copied of them.
void FileTrayStore::finishCopies(const QList<TrayFile>& batch, const std::optional<QList<bool>>& copied)
{
    QList<TrayFile> items = m_items;
    QStringList names;
    for (qsizetype index = 0; index < batch.size(); ++index) {
        const TrayFile& file = batch[index];
        m_copying.remove(file.id);
        const bool kept = items.contains(file);
        if (kept && copied && copied->value(index)) {
            names.append(file.originalName);
            continue;
        }
        if (kept)
            qCWarning(lcTray) << "A dropped file could not be copied into the tray";
        items.removeOne(file);
        removeItem(storedPath(file));
    }
    setItems(items);
    save();
    for (const TrayFile& file : batch)
        if (m_items.contains(file))
            requestThumbnail(file);
    if (!names.isEmpty())
        m_deps.inbox->noteTrayAdded(int(names.size()), names);
}

std::optional<FileTrayStore::PlannedCopy> FileTrayStore::planCopy(const QUrl& url) const
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString source = QDir::cleanPath(url.toLocalFile());
    const QString name = QFileInfo(source).fileName();
    if (name.isEmpty() || !isUsable(source))
        return std::nullopt;
    TrayFile file{Uuid::create(), name, QString(), QDateTime::currentDateTimeUtc()};
    file.storedName = file.id + QLatin1Char('-') + name;
    // A link is copied as what it points to, so its target decides.
    return PlannedCopy{file, source, storedPath(file), QFileInfo(source).isDir()};
}

// Files still being copied are not in the index yet.
void FileTrayStore::save()
{
    QList<TrayFile> stored = m_items;
    stored.removeIf([this](const TrayFile& file) { return m_copying.contains(file.id); });
    m_file.save(supportURL() + QLatin1Char('/') + indexName, stored);
}

void FileTrayStore::remove(const QString& id)
{
    const std::optional<TrayFile> file = item(id);
    if (!file)
        return;
    QList<TrayFile> items = m_items;
    items.removeOne(*file);
    setItems(items);
    removeItem(storedPath(*file));
    m_thumbnailPending.remove(id);
    if (m_thumbnails.remove(id) > 0)
        Q_EMIT thumbnailsChanged();
    save();
}

void FileTrayStore::clearAll()
{
    for (const TrayFile& file : std::as_const(m_items))
        removeItem(storedPath(file));
    setItems({});
    m_thumbnailPending.clear();
    if (!m_thumbnails.isEmpty()) {
        m_thumbnails.clear();
        Q_EMIT thumbnailsChanged();
    }
    save();
}

void FileTrayStore::copy(const TrayFile& file)
{
    const QString path = storedPath(file);
    if (m_copying.contains(file.id) || !isUsable(path))
        return;
    m_deps.pasteboard->write({.urls = {QUrl::fromLocalFile(path)}});
}

void FileTrayStore::copy(const QString& id)
{
    if (const std::optional<TrayFile> file = item(id))
        copy(*file);
}

void FileTrayStore::open(const QString& id)
{
    const std::optional<TrayFile> file = item(id);
    if (file && !m_copying.contains(id) && isUsable(storedPath(*file)))
        m_deps.workspace->openUrl(QUrl::fromLocalFile(storedPath(*file)));
}

void FileTrayStore::reveal(const QString& id)
{
    const std::optional<TrayFile> file = item(id);
    if (file && !m_copying.contains(id) && isUsable(storedPath(*file)))
        m_deps.workspace->revealFile(storedPath(*file));
}

void FileTrayStore::requestThumbnail(const TrayFile& file)
{
    if (m_copying.contains(file.id) || m_thumbnailPending.contains(file.id) || m_thumbnails.contains(file.id))
        return;
    m_thumbnailPending.insert(file.id);
    const qreal scale = m_deps.thumbnailer->screenScale();
    if (!m_deps.thumbnailer->isImageFile(file.storedName))
        return generateThumbnail(file, scale);
    m_pictureWorkers->startFor<QImage>(
        this, std::chrono::milliseconds(pictureTimeLimitMs),
        [path = storedPath(file), scale] { return pictureThumbnail(path, thumbnailPointSize, scale); },
        [this, file, scale](std::optional<QImage> image) {
            if (image && !image->isNull())
                finishThumbnail(file.id, *image);
            else if (m_thumbnailPending.contains(file.id))
                generateThumbnail(file, scale);
        });
}

// Asks the desktop's thumbnailer; the answer comes back to the main thread.
void FileTrayStore::generateThumbnail(const TrayFile& file, qreal scale)
{
    const QPointer<FileTrayStore> store(this);
    m_deps.thumbnailer->generate(storedPath(file), thumbnailPointSize, scale, [store, id = file.id](QImage image) {
        MainQueue::async([store, id, image] {
            if (store)
                store->finishThumbnail(id, image);
        });
    });
}

void FileTrayStore::requestThumbnail(const QString& id)
{
    if (const std::optional<TrayFile> file = item(id))
        requestThumbnail(*file);
}

QImage FileTrayStore::fileIcon(const TrayFile& file) const
{
    return m_deps.thumbnailer->icon(storedPath(file), thumbnailPointSize, m_deps.thumbnailer->screenScale());
}

// An answer for a file removed (or cleared) meanwhile is no longer pending
// and is dropped, so `thumbnails` only holds pictures of files in the tray.
void FileTrayStore::finishThumbnail(const QString& id, const QImage& image)
{
    if (!m_thumbnailPending.remove(id) || image.isNull())
        return;
    m_thumbnails.insert(id, image);
    Q_EMIT thumbnailsChanged();
}

void FileTrayStore::setItems(QList<TrayFile> items)
{
    if (items == m_items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void FileTrayStore::publishRows()
{
    QList<Row> rows;
    rows.reserve(m_items.size());
    for (const TrayFile& file : std::as_const(m_items))
        rows.append({file, m_thumbnails.contains(file.id)});
    m_itemModel->setRows(rows);
}

QImage FileTrayStore::picture(const QString& id)
{
    if (const auto thumbnail = m_thumbnails.constFind(id); thumbnail != m_thumbnails.cend())
        return *thumbnail;
    const std::optional<TrayFile> file = item(id);
    if (!file)
        return {};
    requestThumbnail(*file);
    return fileIcon(*file);
}
