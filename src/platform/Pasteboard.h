#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// What one write puts on a pasteboard, replacing its contents whole.
struct PasteboardContents {
    std::optional<QString> text = {};
    QList<QUrl> urls = {};
    QImage image = {};
    // Marked as a secret (a password the program shows), so clipboard
    // histories, ours included, leave it out.
    bool concealed = false;
};

// What a clipboard history takes from one change of a pasteboard, read in
// one go.
struct PasteboardSnapshot {
    QStringList types;
    QList<QUrl> urls;
    // A picture, decoded; or the bytes of a picture file in `imageBytes`,
    // left for the history to decode on a worker of its own.
    QImage image;
    QByteArray imageBytes;
    std::optional<QString> text;
    // The text was longer than the reader takes: `text` is its beginning.
    bool textCut = false;
};

// A system pasteboard: the general one (the desktop clipboard) or the one
// that carries a drag. Types are MIME types; a password manager's
// "x-kde-passwordManagerHint" = "secret" is reported as
// concealedType. Main thread only.
class Pasteboard {
public:
    static inline const QString concealedType = QStringLiteral("org.nspasteboard.ConcealedType");

    virtual ~Pasteboard() = default;

    // Rises every time the contents change, whoever changed them.
    virtual qint64 changeCount() const = 0;
    virtual QStringList types() const = 0;

    // The URLs on the pasteboard, in order; `fileURLsOnly` keeps local files.
    virtual QList<QUrl> readURLs(bool fileURLsOnly = false) const = 0;
    virtual QList<QImage> readImages() const = 0;
    // The plain-text string; nothing when there is none.
    virtual std::optional<QString> readString() const = 0;

    // Replaces the contents in one change, so watchers never see a half
    // written or an empty pasteboard on the way. Empty contents clear it.
    virtual void write(const PasteboardContents& contents) = 0;

    using SnapshotCompletion = std::function<void(std::optional<PasteboardSnapshot>)>;
    // Reads what a history keeps of the current contents and calls `done`
    // exactly once on the main thread, perhaps before returning; with
    // nothing when the contents' owner did not answer in time. This one
    // reads through the methods above, at once.
    virtual void readSnapshot(SnapshotCompletion done)
    {
        PasteboardSnapshot snapshot{types(), readURLs(), {}, {}, readString(), false};
        const QList<QImage> images = readImages();
        if (!images.isEmpty())
            snapshot.image = images.first();
        done(std::move(snapshot));
    }
};

// One dragged item whose file URL arrives later. What the drag source gives
// may be raw URL bytes, a URL or a string; nothing when it gave none.
class ItemProvider {
public:
    using Item = std::variant<std::monostate, QByteArray, QUrl, QString>;
    using Completion = std::function<void(Item)>;

    virtual ~ItemProvider() = default;

    // Loads the item of the file-URL type and calls `completion` exactly
    // once, on a thread of the provider's choosing.
    virtual void loadFileURL(Completion completion) = 0;
};

using ItemProviders = std::vector<std::shared_ptr<ItemProvider>>;
