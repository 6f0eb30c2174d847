/*
 * Watches the pasteboard on a timer, turns new content into history entries, and keeps them in
 * memory and in a JSON file, with copied pictures as PNG files in the same folder. poll sees a
 * changed count and asks for a snapshot; capture tries a link, then a picture, then text; add puts
 * the result in front, trims the list and saves. m_capturing is set from the request until that
 * content is ready or given up, so one capture runs at a time. Changes to the list go through
 * setItems, which refreshes the shown rows and signals but does not save.
 */
#include "Clipboard/ClipboardStore.h"

#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Paths.h"
#include "Foundation/Uuid.h"
#include "Foundation/WorkerPool.h"
#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <QThread>

namespace {

const QString historyName = QStringLiteral("history.json");
constexpr int previewLength = 160;

ClipboardItem makeItem(ClipboardItem::Kind kind, const QString& preview)
{
    // The three empty values are text, urlString and imageFileName, which the callers fill in as
    // their kind needs.
    return {Uuid::create(), kind, preview, {}, {}, {}, QDateTime::currentDateTimeUtc()};
}

// The first `length` characters of `text` at most, never splitting a
// character or a cluster of them.
QString cutText(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // Boundaries depend on the characters around them only: the finder
    // looks at the end of the kept part, not at megabytes past it.
    constexpr qsizetype around = 64;
    const qsizetype from = std::max<qsizetype>(length - around, 0);
    // For a length of 1,000,000 the window starts at 999,936 and spans 128 characters, with the
    // cut at position 64 inside it. For a length of 40 it starts at 0 and the cut is at 40.
    const QString window = text.mid(from, length - from + around);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, window);
    graphemes.setPosition(length - from);
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    // The finder's position is -1 when it found no earlier boundary; the max keeps that from
    // moving the cut before the window.
    return text.left(from + std::max<qsizetype>(graphemes.position(), 0));
}

// The list line of a text that was cut, which says so.
QString cutPreview(const QString& preview)
{
    // textPreview may already have ended the line with an ellipsis, and a second one is not
    // wanted.
    const QString line = preview.endsWith(QChar(0x2026)) ? preview : preview + QChar(0x2026);
    return line + QStringLiteral(" (cut to its first million characters)");
}

struct StoredImage {
    QString fileName;
    QSize size;
};

// On a worker: the picture checked (or decoded) and written as a PNG file
// in `folder`; a PNG from the clipboard is kept as it came.
std::optional<StoredImage> storeImage(const QString& folder, QImage image, const QByteArray& bytes)
{
    QByteArray png;
    // A null image means that only encoded bytes came. PNG bytes are decoded as well, which
    // refuses broken data and yields the size, but it is the original bytes that get written.
    if (image.isNull()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const bool isPng = reader.format() == "png";
        image = reader.read();
        if (image.isNull())
            return std::nullopt;
        if (isPng)
            png = bytes;
    }
    const QString fileName = Uuid::create() + QStringLiteral(".png");
    // QSaveFile puts the file under its final name only at commit, so the early returns leave no
    // half-written PNG. It does not create folders, so `folder` must exist.
    QSaveFile file(folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    const bool written = png.isEmpty() ? image.save(&file, "PNG") : file.write(png) == png.size();
    if (!written || !file.commit())
        return std::nullopt;
    return StoredImage{fileName, image.size()};
}

ClipboardItem linkItem(const QUrl& url)
{
    // One encoded string serves as preview, text and link, so search and the duplicate test see
    // the same form.
    const QString absolute = url.toString(QUrl::FullyEncoded);
    ClipboardItem item = makeItem(ClipboardItem::Kind::Url, absolute);
    item.text = absolute;
    item.urlString = absolute;
    return item;
}

// A text that is exactly one http or https address, and nothing else.
std::optional<QUrl> webLink(const QString& text)
{
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // StrictMode alone would accept other schemes and addresses without a host, so both are tested
    // here.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    return url;
}

} // namespace

ClipboardStore::ClipboardStore(Pasteboard& pasteboard, QObject* parent)
    : ClipboardStore(pasteboard, Timing(), parent)
{}

ClipboardStore::ClipboardStore(Pasteboard& pasteboard, Timing timing, QObject* parent)
    : QObject(parent)
    , m_pasteboard(pasteboard)
    , m_timing(timing)
    , m_file(lcClipboard)
    , m_itemModel(new KeyedListModel<ClipboardItem>(&ClipboardItem::id, this))
    , m_lastChangeCount(pasteboard.changeCount())
{
    m_itemModel->addRole("id", &ClipboardItem::id);
    m_itemModel->addRole("kind", &ClipboardItem::kind);
    m_itemModel->addRole("displayTitle", &ClipboardItem::displayTitle);
    m_itemModel->addRole("text", [](const ClipboardItem& item) { return item.text.value_or(QString()); });
    m_itemModel->addRole("urlString", [](const ClipboardItem& item) { return item.urlString.value_or(QString()); });
    // The stored PNG of an image entry, empty for other kinds.
    m_itemModel->addRole("imageSource", [this](const ClipboardItem& item) {
        const std::optional<QString> path = imagePath(item.imageFileName);
        return path ? QUrl::fromLocalFile(*path) : QUrl();
    });
    m_itemModel->addRole("createdAt", &ClipboardItem::createdAt);
    m_itemModel->addRole("pinned", &ClipboardItem::pinned);
    m_copiedClear.setSingleShot(true);
    connect(&m_copiedClear, &QTimer::timeout, this, [this] {
        // The timer may clear only the mark it was started for, not one that has since moved to
        // another entry.
        if (m_copiedItemID == m_flashedID)
            setCopiedItemID(std::nullopt);
    });
}

ClipboardStore::~ClipboardStore() = default;

const QStringList& ClipboardStore::sensitiveTypes()
{
    // A snapshot that lists even one of these types is dropped whole by isSensitive, before its
    // content is looked at.
    static const QStringList types{
        QStringLiteral("org.nspasteboard.ConcealedType"),     QStringLiteral("org.nspasteboard.TransientType"),
        QStringLiteral("org.nspasteboard.AutoGeneratedType"), QStringLiteral("com.apple.is-remote-clipboard"),
        QStringLiteral("com.apple.security.password"),        QStringLiteral("PasswordPboardType"),
    };
    return types;
}

QString ClipboardStore::textPreview(const QString& text)
{
    // Counts whole grapheme clusters, not QChars, so an emoji made of several code units is one of
    // the 160.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == previewLength)
            break;
    }
    const qsizetype end = graphemes.position();
    // The count is tested first because the finder's position is -1 once it has run off the end.
    // Exactly 160 clusters come back unchanged; 161 become the first 160 and an ellipsis.
    if (count < previewLength || end == text.size())
        return text;
    return text.left(end) + QChar(0x2026);
}

QString ClipboardStore::supportURL() const
{
    return Paths::storeFolder(folderName);
}

void ClipboardStore::start()
{
    MainQueue::assertMainThread();
    setItems(m_file.load(supportURL() + QLatin1Char('/') + historyName));
    if (m_file.wasUnreadable())
        qCWarning(lcClipboard) << "The clipboard history could not be read; it starts empty, and the file is"
                                  " kept beside the new one at the next copy";
    // Read again here, so that whatever was copied between construction and start is not recorded.
    m_lastChangeCount = m_pasteboard.changeCount();
    // Removes the timer of an earlier start, which would otherwise go on polling beside the new
    // one.
    stop();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ClipboardStore::poll);
    m_timer->start(m_timing.pollMilliseconds);
}

void ClipboardStore::stop()
{
    MainQueue::assertMainThread();
    delete m_timer;
}

void ClipboardStore::poll()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const qint64 changeCount = m_pasteboard.changeCount();
    // While a capture runs the count is left as it was, so the first tick afterwards still sees
    // the change. Several copies made in the meantime become one capture of the latest.
    if (changeCount == m_lastChangeCount || m_capturing)
        return;
    // Taken before capturing, so a change that yields nothing is not retried.
    m_lastChangeCount = changeCount;
    m_capturing = true;
    // The answer may come after the store is gone, hence the QPointer. Each way out of a capture
    // has to clear m_capturing, or poll would return early from then on.
    m_pasteboard.readSnapshot([store = QPointer<ClipboardStore>(this)](std::optional<PasteboardSnapshot> snapshot) {
        if (!store)
            return;
        if (!snapshot) {
            qCWarning(lcClipboard) << "The clipboard's owner did not answer in time; that copy is not kept";
            store->m_capturing = false;
            return;
        }
        store->capture(*snapshot);
    });
}

void ClipboardStore::capture(const PasteboardSnapshot& snapshot)
{
    if (isSensitive(snapshot)) {
        m_capturing = false;
        return;
    }
    // The order decides what a mixed copy becomes: a web address wins over a picture that came
    // with it, and a picture wins over text. A file URL yields no link and falls through to the
    // other two.
    std::optional<ClipboardItem> item = captureLink(snapshot);
    if (!item && (!snapshot.image.isNull() || !snapshot.imageBytes.isEmpty()))
        return captureImage(snapshot); // finishes on a worker
    if (!item)
        item = captureText(snapshot);
    // The picture path has returned above with the flag still set; its callback clears it.
    m_capturing = false;
    if (item)
        add(*item);
}

void ClipboardStore::add(const ClipboardItem& item)
{
    // Only the newest entry is compared, so copying A, B and A again gives three entries. The
    // existing entry keeps its place and date.
    if (!m_items.isEmpty() && item.isDuplicate(m_items.first())) {
        // The repeat's PNG is already written; nothing would ever delete it.
        removeImageFile(item.imageFileName);
        return;
    }
    QList<ClipboardItem> items = m_items;
    items.prepend(item);
    // Pinned entries do not count against the limit and are never pushed out.
    qsizetype unpinned = std::count_if(items.cbegin(), items.cend(), [](const auto& entry) { return !entry.pinned; });
    // Walks from the oldest end and skips pinned entries. Taking out an entry shifts only those
    // behind it, which have been visited already, so `index` stays right.
    for (qsizetype index = items.size() - 1; unpinned > limit && index >= 0; --index) {
        if (items.at(index).pinned)
            continue;
        removeImageFile(items.takeAt(index).imageFileName);
        --unpinned;
    }
    // Runs before setItems and save, so entries dropped for size are neither shown nor written.
    fitBudget(items);
    setItems(items);
    save();
}

// Drops the oldest unpinned entries while the history is over its byte
// budget; the newest always stays (one entry is far smaller than it).
void ClipboardStore::fitBudget(QList<ClipboardItem>& items) const
{
    std::vector<qint64> sizes;
    qint64 used = 2; // the brackets
    for (const ClipboardItem& item : std::as_const(items)) {
        // An entry wrapped alone in an array has two bracket bytes too many; taking one off leaves
        // the entry and one comma. An object of 100 bytes serializes to 102 and counts as 101.
        sizes.push_back(QJsonDocument(QJsonArray{item.toJson()}).toJson(QJsonDocument::Compact).size() - 1);
        used += sizes.back();
    }
    qsizetype dropped = 0;
    // Index 0, the newest entry, is never reached. Pinned entries count towards the budget but are
    // not dropped, so they alone can keep the list over it.
    for (qsizetype index = items.size() - 1; used > historyBudget && index > 0; --index) {
        if (items.at(index).pinned)
            continue;
        // `sizes` is not shortened along with `items`, yet still matches: removals go from back to
        // front, so entries ahead of the removed one keep their index.
        used -= sizes[size_t(index)];
        removeImageFile(items.takeAt(index).imageFileName);
        ++dropped;
    }
    if (dropped > 0)
        qCInfo(lcClipboard) << "The clipboard history is at its size limit; the oldest" << dropped
                            << "entries are dropped";
}

bool ClipboardStore::isSensitive(const PasteboardSnapshot& snapshot)
{
    return std::any_of(snapshot.types.cbegin(), snapshot.types.cend(),
                       [](const QString& type) { return sensitiveTypes().contains(type); });
}

// A copied file is a file URL; it never becomes a link.
std::optional<ClipboardItem> ClipboardStore::captureLink(const PasteboardSnapshot& snapshot)
{
    // The first URL alone decides; any others in the snapshot are ignored.
    if (snapshot.urls.isEmpty() || snapshot.urls.first().isLocalFile())
        return std::nullopt;
    return linkItem(snapshot.urls.first());
}

// Decoded (or checked) and written as PNG on a worker; the entry is added
// once the file is there.
void ClipboardStore::captureImage(const PasteboardSnapshot& snapshot)
{
    // Created at the first picture, so a store that sees only text and links never starts a pool.
    if (!m_workers)
        m_workers = std::make_unique<WorkerPool>(QStringLiteral("clipboard"), 1);
    const QString folder = supportURL();
    m_workers->startFor<std::optional<StoredImage>>(
        this, std::chrono::milliseconds(imageTimeLimitMs),
        [folder, image = snapshot.image, bytes = snapshot.imageBytes] { return storeImage(folder, image, bytes); },
        [this](std::optional<std::optional<StoredImage>> stored) {
            // Cleared ahead of the checks, so a picture that fails does not block later copies.
            m_capturing = false;
            // The inner optional is storeImage's own failure and the outer one comes from
            // startFor; either being empty drops the picture.
            if (!stored || !*stored) {
                qCWarning(lcClipboard) << "A copied picture could not be stored; it is not kept";
                return;
            }
            const StoredImage& image = **stored;
            // The preview, such as "Image 800×600", is also what isDuplicate compares for
            // pictures, so its wording must stay the same for all of them.
            ClipboardItem item = makeItem(
                ClipboardItem::Kind::Image,
                QStringLiteral("Image %1%2%3").arg(image.size.width()).arg(QChar(0x00D7)).arg(image.size.height()));
            item.imageFileName = image.fileName;
            add(item);
        });
}

std::optional<ClipboardItem> ClipboardStore::captureText(const PasteboardSnapshot& snapshot)
{
    QString text = snapshot.text.value_or(QString()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Browsers often put only the text of an address on the clipboard.
    if (const std::optional<QUrl> link = webLink(text))
        return linkItem(*link);
    // The text may arrive already shortened, which its length alone would not show.
    const bool cut = snapshot.textCut || text.size() > maxTextLength;
    if (cut)
        text = cutText(text, maxTextLength);
    // The list line needs the first few hundred characters only.
    constexpr qsizetype previewSource = 4096;
    QString preview = textPreview(text.left(previewSource));
    // The first 4096 characters can hold fewer than 160 clusters when these are long. textPreview
    // then sees nothing to cut and adds no mark, although more text follows.
    if (text.size() > previewSource && !preview.endsWith(QChar(0x2026)))
        preview += QChar(0x2026);
    ClipboardItem item = makeItem(ClipboardItem::Kind::Text, preview);
    if (cut) {
        qCInfo(lcClipboard) << "A copied text is longer than" << maxTextLength << "characters; its beginning is kept";
        item.preview = cutPreview(item.preview);
    }
    item.text = text;
    return item;
}

// Only a plain file name inside the store folder is used, so a name read
// from the history can never reach a file elsewhere.
std::optional<QString> ClipboardStore::imagePath(const std::optional<QString>& fileName) const
{
    if (!fileName || fileName->isEmpty() || fileName->contains(QLatin1Char('/')) || *fileName == QLatin1String(".")
        || *fileName == QLatin1String(".."))
        return std::nullopt;
    return supportURL() + QLatin1Char('/') + *fileName;
}

void ClipboardStore::removeImageFile(const std::optional<QString>& fileName) const
{
    // Takes the file name of any entry: without a usable one there is no path and nothing happens.
    if (const std::optional<QString> path = imagePath(fileName))
        QFile::remove(*path);
}

void ClipboardStore::save()
{
    m_file.save(supportURL() + QLatin1Char('/') + historyName, m_items);
}

void ClipboardStore::copy(const ClipboardItem& item)
{
    MainQueue::assertMainThread();
    // One write: watchers never see the clipboard empty or half written.
    PasteboardContents contents;
    switch (item.kind) {
    case ClipboardItem::Kind::Text:
        contents.text = item.text.value_or(item.preview);
        break;
    case ClipboardItem::Kind::Url: {
        // The link is parsed again because it may come from the history file. One that is missing
        // or invalid is offered as plain text, using the preview.
        const QUrl url(item.urlString.value_or(QString()), QUrl::StrictMode);
        if (item.urlString && url.isValid() && !url.isEmpty()) {
            contents.urls = {url};
            // Goes out as text too, so a program that takes only text still gets the address.
            contents.text = *item.urlString;
        } else {
            contents.text = item.preview;
        }
        break;
    }
    case ClipboardItem::Kind::Image:
        // An image that is gone leaves the clipboard empty.
        if (const std::optional<QString> path = imagePath(item.imageFileName))
            contents.image = QImage(*path);
        break;
    }
    m_pasteboard.write(contents);
    // Taken after writing, so our own write is not captured as new.
    m_lastChangeCount = m_pasteboard.changeCount();
    flashCopied(item.id);
}

void ClipboardStore::copy(const QString& id)
{
    // An id that is no longer in the list leaves the clipboard alone.
    for (const ClipboardItem& item : std::as_const(m_items)) {
        if (item.id == id)
            return copy(item);
    }
}

void ClipboardStore::flashCopied(const QString& id)
{
    // Copying again during a flash restarts the full time, even for the same entry, where
    // setCopiedItemID has nothing to signal.
    m_copiedClear.stop();
    setCopiedItemID(id);
    m_flashedID = id;
    m_copiedClear.start(m_timing.flashMilliseconds);
}

void ClipboardStore::remove(const QString& id)
{
    MainQueue::assertMainThread();
    const auto found
        = std::find_if(m_items.cbegin(), m_items.cend(), [&](const ClipboardItem& item) { return item.id == id; });
    if (found == m_items.cend())
        return;
    // `found` points into m_items, so it must be used before setItems replaces that list.
    removeImageFile(found->imageFileName);
    QList<ClipboardItem> items = m_items;
    items.removeAt(found - m_items.cbegin());
    setItems(items);
    if (m_copiedItemID == id)
        setCopiedItemID(std::nullopt);
    save();
}

void ClipboardStore::clearAll()
{
    MainQueue::assertMainThread();
    QList<ClipboardItem> kept;
    for (const ClipboardItem& item : std::as_const(m_items)) {
        // A pinned entry keeps its picture file; the files of the others go with them.
        if (item.pinned)
            kept.append(item);
        else
            removeImageFile(item.imageFileName);
    }
    setItems(kept);
    setCopiedItemID(std::nullopt);
    m_copiedClear.stop();
    save();
}

void ClipboardStore::setPinned(const QString& id, bool pinned)
{
    MainQueue::assertMainThread();
    QList<ClipboardItem> items = m_items;
    const auto found
        = std::find_if(items.begin(), items.end(), [&](const ClipboardItem& item) { return item.id == id; });
    // An unknown id or an unchanged pin ends here, without a signal or a disk write.
    if (found == items.end() || found->pinned == pinned)
        return;
    // `found` points into the copy. Changing m_items directly would make setItems find both lists
    // equal and skip the refresh and the signal.
    found->pinned = pinned;
    setItems(items);
    save();
}

void ClipboardStore::setFilter(const QString& filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // The rows are rebuilt before the signal, so whoever reacts to it already sees the filtered
    // list. The history itself and its file do not change.
    updateShown();
    Q_EMIT filterChanged();
}

void ClipboardStore::setItems(QList<ClipboardItem> items)
{
    // Compares complete entries, so a change of pin alone counts as a change, while an equal list
    // causes neither a model update nor a signal.
    if (items == m_items)
        return;
    m_items = std::move(items);
    updateShown();
    Q_EMIT itemsChanged();
}

void ClipboardStore::updateShown()
{
    QList<ClipboardItem> shown;
    // Two passes put pinned entries first and keep the history's order within each group: A,
    // pinned B, C is shown as B, A, C.
    for (const bool pinned : {true, false}) {
        for (const ClipboardItem& item : std::as_const(m_items))
            if (item.pinned == pinned && item.matches(m_filter))
                shown.append(item);
    }
    m_shown = std::move(shown);
    m_itemModel->setRows(m_shown);
}

void ClipboardStore::setCopiedItemID(const std::optional<QString>& id)
{
    if (id == m_copiedItemID)
        return;
    m_copiedItemID = id;
    Q_EMIT copiedItemIDChanged();
}
