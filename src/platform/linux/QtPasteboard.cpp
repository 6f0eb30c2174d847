/*
 * Reads and writes the desktop clipboard, and wraps a drop's data so that it can be read the same
 * way. Free functions turn a QMimeData into types, URLs, images or text for both the clipboard and
 * the copied drop. Changes reported by QClipboard or the Wayland watcher raise m_changeCount, and
 * readSnapshot() fetches the contents, passing what the watcher or the X11 reader supplied through
 * deliver(). write(), waylandChanged() and deliver() share m_lastSeen, by which a second report of
 * one copy is recognised.
 */
#include "platform/linux/QtPasteboard.h"

#include "Foundation/MainQueue.h"
#include "Foundation/WorkerPool.h"
#include "platform/linux/WaylandClipboardWatcher.h"
#include "platform/linux/X11ClipboardReader.h"
#include "platform/linux/X11Connection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

namespace {

const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");
const QString plainText = QStringLiteral("text/plain");
const QString uriList = QStringLiteral("text/uri-list");
const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

QStringList typesOf(const QMimeData* data)
{
    if (!data)
        return {};
    QStringList types = data->formats();
    if (data->hasFormat(passwordManagerHint) && data->data(passwordManagerHint).trimmed() == "secret")
        types.append(Pasteboard::concealedType);
    return types;
}

// File managers that copy with "x-special/gnome-copied-files" put the
// operation on the first line and one URL on each line after it.
QList<QUrl> gnomeCopiedURLs(const QMimeData* data)
{
    QList<QUrl> urls;
    const QList<QByteArray> lines = data->data(gnomeCopiedFiles).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Trimming removes a carriage return, and the check below drops the empty piece after a
        // final newline.
        const QUrl url = QUrl::fromEncoded(lines[i].trimmed());
        if (url.isValid() && !url.isEmpty())
            urls.append(url);
    }
    return urls;
}

QList<QUrl> urlsOf(const QMimeData* data, bool fileURLsOnly)
{
    if (!data)
        return {};
    QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    // Only a fallback, so files offered in both forms are not listed twice.
    if (urls.isEmpty() && data->hasFormat(gnomeCopiedFiles))
        urls = gnomeCopiedURLs(data);
    if (fileURLsOnly)
        urls.removeIf([](const QUrl& url) { return !url.isLocalFile(); });
    return urls;
}

QList<QImage> imagesOf(const QMimeData* data)
{
    if (!data || !data->hasImage())
        return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return {};
    return {image};
}

std::optional<QString> stringOf(const QMimeData* data)
{
    if (!data || !data->hasFormat(plainText))
        return std::nullopt;
    return data->text();
}

// What a drop carried, kept after the drop itself is gone.
class DragPasteboard : public Pasteboard {
public:
    explicit DragPasteboard(const QMimeData& source)
    {
        for (const QString& format : source.formats())
            m_data.setData(format, source.data(format));
        // Qt can hold a picture as a variant, which copying the bytes format by format need not
        // carry over.
        if (source.hasImage())
            m_data.setImageData(source.imageData());
    }

    qint64 changeCount() const override { return 0; }
    QStringList types() const override { return typesOf(&m_data); }
    QList<QUrl> readURLs(bool fileURLsOnly) const override { return urlsOf(&m_data, fileURLsOnly); }
    QList<QImage> readImages() const override { return imagesOf(&m_data); }
    std::optional<QString> readString() const override { return stringOf(&m_data); }

    // A drag is read, never written.
    void write(const PasteboardContents&) override {}

private:
    QMimeData m_data;
};

// A dropped item that is already known; it answers on a worker thread like
// any other provider.
class ReadyItemProvider : public ItemProvider {
public:
    explicit ReadyItemProvider(Item item)
        : m_item(std::move(item))
    {}

    // The pool's result is ignored, so completion gets the item whatever the pool reports. The
    // item is copied into the closure and may be text as well as a URL; the provider itself need
    // not outlive the call.
    void loadFileURL(Completion completion) override
    {
        // A thread of our own: Qt's shared pool is the painter's.
        static WorkerPool answers(QStringLiteral("drop-items"), 1);
        answers.start<bool>(
            std::chrono::minutes(1), [] { return true; },
            [item = m_item, completion = std::move(completion)](std::optional<bool>) { completion(item); });
    }

private:
    Item m_item;
};

} // namespace

QtPasteboard::QtPasteboard(QClipboard* clipboard, QObject* parent, const QByteArray& waylandDisplay)
    : QObject(parent)
    , m_clipboard(clipboard)
{
    // Without a GUI application there is no clipboard: then nothing is read
    // and writes go nowhere.
    if (!clipboard)
        return;
    connect(clipboard, &QClipboard::dataChanged, this, &QtPasteboard::clipboardChanged);
    if (!waylandDisplay.isEmpty() || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        m_wayland = std::make_unique<WaylandClipboardWatcher>(waylandDisplay);
        connect(m_wayland.get(), &WaylandClipboardWatcher::changed, this, &QtPasteboard::waylandChanged);
    }
}

QtPasteboard::~QtPasteboard() = default;

// A pending Wayland copy goes first and is taken out, so it is delivered once. Otherwise the X11
// reader is used, or the base class when there is no clipboard or no X11 connection.
void QtPasteboard::readSnapshot(SnapshotCompletion done)
{
    if (m_waylandPending) {
        std::optional<PasteboardSnapshot> snapshot = std::exchange(m_waylandPending, std::nullopt);
        return deliver(std::move(snapshot), done);
    }
    if (!m_clipboard || !X11Connection::current())
        return Pasteboard::readSnapshot(std::move(done));
    if (!m_reader)
        m_reader = std::make_unique<X11ClipboardReader>();
    // The reader's answer is moved to the main queue before deliver() touches m_lastSeen. If the
    // pasteboard is gone by then, done is not called.
    m_reader->read([self = QPointer<QtPasteboard>(this), done = std::move(done)](auto snapshot) {
        MainQueue::async([self, done, snapshot = std::move(snapshot)] {
            if (self)
                self->deliver(snapshot, done);
        });
    });
}

// Only what a history takes from a copy: its URLs when it has any, else
// its picture, else its text (the paths read different types of one copy).
QtPasteboard::Fingerprint QtPasteboard::fingerprintOf(const PasteboardSnapshot& snapshot)
{
    if (!snapshot.urls.isEmpty())
        return {std::nullopt, snapshot.urls, {}};
    if (!snapshot.image.isNull() || !snapshot.imageBytes.isEmpty())
        return {std::nullopt, {}, snapshot.imageBytes};
    // Trimming makes "abc" and "abc\n" the same copy, so a line break added on one path does not
    // produce a second one.
    return {snapshot.text ? std::optional(snapshot.text->trimmed()) : std::nullopt, {}, {}};
}

// A Wayland program's copy reaches XWayland's clipboard too, on some
// compositors, and our own writes reach the Wayland one: whichever report
// comes second is dropped.
void QtPasteboard::deliver(std::optional<PasteboardSnapshot> snapshot, const SnapshotCompletion& done)
{
    // A missing or concealed snapshot is passed on unchecked and leaves m_lastSeen as it was.
    if (snapshot && !snapshot->types.contains(concealedType)) {
        const Fingerprint fingerprint = fingerprintOf(*snapshot);
        if (m_lastSeen == fingerprint)
            return done(PasteboardSnapshot{});
        m_lastSeen = fingerprint;
    }
    done(std::move(snapshot));
}

// After write() of "abc", the watcher's report of the same text matches m_lastSeen and changes
// nothing. A new copy replaces one still pending and raises the count, but is not put in
// m_lastSeen here: deliver() would then take it for a repeat and hand on an empty snapshot.
void QtPasteboard::waylandChanged(const PasteboardSnapshot& snapshot)
{
    if (m_lastSeen == fingerprintOf(snapshot))
        return;
    m_waylandPending = snapshot;
    ++m_changeCount;
}

// This and the three readers below ask QClipboard directly, without the check for repeats in
// deliver().
QStringList QtPasteboard::types() const
{
    return m_clipboard ? typesOf(m_clipboard->mimeData()) : QStringList();
}

QList<QUrl> QtPasteboard::readURLs(bool fileURLsOnly) const
{
    return m_clipboard ? urlsOf(m_clipboard->mimeData(), fileURLsOnly) : QList<QUrl>();
}

QList<QImage> QtPasteboard::readImages() const
{
    return m_clipboard ? imagesOf(m_clipboard->mimeData()) : QList<QImage>();
}

std::optional<QString> QtPasteboard::readString() const
{
    return m_clipboard ? stringOf(m_clipboard->mimeData()) : std::nullopt;
}

void QtPasteboard::write(const PasteboardContents& contents)
{
    if (!m_clipboard)
        return;
    auto* data = new QMimeData;
    if (!contents.urls.isEmpty()) {
        data->setUrls(contents.urls);
        // The file manager form is offered only if each URL is a local file; a single web link
        // leaves it out. Two files give "copy" and then one encoded URL on each of two lines.
        const bool allFiles = std::all_of(contents.urls.cbegin(), contents.urls.cend(),
                                          [](const QUrl& url) { return url.isLocalFile(); });
        if (allFiles) {
            QByteArray copied = "copy";
            for (const QUrl& url : contents.urls)
                copied += '\n' + url.toEncoded();
            data->setData(gnomeCopiedFiles, copied);
        }
    }
    if (contents.text)
        data->setText(*contents.text);
    if (!contents.image.isNull())
        data->setImageData(contents.image);
    if (contents.concealed)
        data->setData(passwordManagerHint, "secret");
    // These three must be set before setMimeData(), which can emit dataChanged at once:
    // clipboardChanged() then finds m_published and does not count the write again. The clipboard
    // owns the data from then on, and the QPointer turns null when it is deleted.
    m_published = data;
    ++m_changeCount;
    m_lastSeen = fingerprintOf(PasteboardSnapshot{{}, contents.urls, contents.image, {}, contents.text, false});
    m_clipboard->setMimeData(data);
}

// Our own writes were counted when made; everything else counts here.
void QtPasteboard::clipboardChanged()
{
    // The first test matters once our data is deleted: a null m_published would otherwise equal a
    // null mimeData(), and that change would go uncounted.
    if (m_published && m_clipboard && m_clipboard->mimeData() == m_published.data())
        return;
    ++m_changeCount;
}

std::unique_ptr<Pasteboard> QtPasteboard::dragging(const QMimeData& data)
{
    return std::make_unique<DragPasteboard>(data);
}

// A drop with neither URLs nor text gives an empty list.
ItemProviders QtPasteboard::itemProviders(const QMimeData& data)
{
    ItemProviders providers;
    for (const QUrl& url : data.urls())
        providers.push_back(std::make_shared<ReadyItemProvider>(url));
    if (providers.empty() && data.hasText())
        providers.push_back(std::make_shared<ReadyItemProvider>(data.text()));
    return providers;
}
