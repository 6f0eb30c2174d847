#pragma once

#include "Clipboard/ClipboardItem.h"
#include "Foundation/JsonFile.h"
#include "Foundation/KeyedListModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class Pasteboard;
struct PasteboardSnapshot;
class WorkerPool;

// The history of what the user copied: text, links and images, newest
// first, at most 50 besides the pinned ones. The pasteboard's change count is polled; sensitive
// contents are skipped; images are kept as PNG files beside "history.json"
// in the folder "Clipboard" of the support folder, stored on a worker. A
// change is read without waiting on its owner: one that does not answer
// costs that entry. Main thread only.
class ClipboardStore : public QObject {
    Q_OBJECT
    // The entries a view lists, keyed by id: the pinned ones first, then
    // the others, each newest first, only those that match `filter`.
    Q_PROPERTY(KeyedListModelBase* items READ itemModel CONSTANT)
    Q_PROPERTY(QString copiedItemID READ copiedItemIDText NOTIFY copiedItemIDChanged)
    // What the user typed to narrow the list (matched ignoring case).
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)

public:
    static constexpr int limit = 50;
    // One text entry keeps at most this many characters (1 Mi); a longer
    // copy keeps its beginning and its list line says it was cut.
    static constexpr qsizetype maxTextLength = 1 << 20;
    // The history file stays within this many bytes, well under what a
    // store file may be at load: the oldest entries go first.
    static constexpr qint64 historyBudget = 8 * 1024 * 1024;
    // A picture taking longer than this to store is not kept.
    static constexpr int imageTimeLimitMs = 30000;
    static inline const QString folderName = QStringLiteral("Clipboard");

    struct Timing {
        int pollMilliseconds = 450;
        int flashMilliseconds = 1200;
    };

    explicit ClipboardStore(Pasteboard& pasteboard, QObject* parent = nullptr);
    // Tests choose shorter intervals.
    ClipboardStore(Pasteboard& pasteboard, Timing timing, QObject* parent = nullptr);
    ~ClipboardStore() override;

    // Loads the history and starts polling; what is on the pasteboard now
    // is not captured.
    void start();
    // The poll timer while polling.
    QTimer* timer() const { return m_timer; }
    // Invalidates the poll timer (the history stays).
    void stop();

    // The whole history, newest first, in the order it is stored.
    const QList<ClipboardItem>& items() const { return m_items; }
    // What the view lists (see `items` above).
    const QList<ClipboardItem>& shownItems() const { return m_shown; }
    // A change is being read, or its picture stored; later changes wait.
    bool capturing() const { return m_capturing; }
    KeyedListModel<ClipboardItem>* itemModel() const { return m_itemModel; }
    const QString& filter() const { return m_filter; }
    void setFilter(const QString& filter);
    const std::optional<QString>& copiedItemID() const { return m_copiedItemID; }

    // Puts the entry back on the pasteboard and flashes it.
    void copy(const ClipboardItem& item);
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    // Removes every entry but the pinned ones.
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void setPinned(const QString& id, bool pinned);

    // The store folder (created before it is returned).
    QString supportURL() const;

    // The sensitive and transient markers other programs put on the
    // pasteboard.
    static const QStringList& sensitiveTypes();
    // The list line of a text: at most 160 user-perceived characters, then "…".
    static QString textPreview(const QString& text);

Q_SIGNALS:
    void itemsChanged();
    void copiedItemIDChanged();
    void filterChanged();

private:
    void poll();
    void capture(const PasteboardSnapshot& snapshot);
    void add(const ClipboardItem& item);
    static bool isSensitive(const PasteboardSnapshot& snapshot);
    static std::optional<ClipboardItem> captureLink(const PasteboardSnapshot& snapshot);
    void captureImage(const PasteboardSnapshot& snapshot);
    static std::optional<ClipboardItem> captureText(const PasteboardSnapshot& snapshot);
    void fitBudget(QList<ClipboardItem>& items) const;
    void removeImageFile(const std::optional<QString>& fileName) const;
    std::optional<QString> imagePath(const std::optional<QString>& fileName) const;
    void save();
    void flashCopied(const QString& id);
    void setItems(QList<ClipboardItem> items);
    void updateShown();
    void setCopiedItemID(const std::optional<QString>& id);
    QString copiedItemIDText() const { return m_copiedItemID.value_or(QString()); }

    Pasteboard& m_pasteboard;
    Timing m_timing;
    JsonListFile<ClipboardItem> m_file;
    QList<ClipboardItem> m_items;
    QList<ClipboardItem> m_shown;
    QString m_filter;
    KeyedListModel<ClipboardItem>* m_itemModel;
    std::optional<QString> m_copiedItemID;
    QPointer<QTimer> m_timer;
    QTimer m_copiedClear;
    QString m_flashedID;
    qint64 m_lastChangeCount = 0;
    // A change is being read or its picture stored; later ones wait.
    bool m_capturing = false;
    std::unique_ptr<WorkerPool> m_workers;
};
