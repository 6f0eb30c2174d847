#pragma once

#include "Clipboard/ClipboardItem.h"
#include "Foundation/JsonFile.h"
#include "Foundation/KeyedListModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class Pasteboard;

// The history of what the user copied: text, links and images, newest
// first, at most 50 besides the pinned ones. The pasteboard's change count is polled; sensitive
// contents are skipped; images are kept as PNG files beside "history.json"
// in the folder "Clipboard" of the support folder. Main thread only.
class ClipboardStore : public QObject {
    Q_OBJECT
    // The entries a view lists, keyed by id: the pinned ones first, then
    // the others, each newest first, only those that match `filter`.
    Q_PROPERTY(QAbstractItemModel* items READ itemModel CONSTANT)
    Q_PROPERTY(QString copiedItemID READ copiedItemIDText NOTIFY copiedItemIDChanged)
    // What the user typed to narrow the list (matched ignoring case).
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)

public:
    static constexpr int limit = 50;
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
    std::optional<ClipboardItem> capture() const;
    bool isSensitive() const;
    std::optional<ClipboardItem> captureLink() const;
    std::optional<ClipboardItem> captureImage() const;
    std::optional<ClipboardItem> captureText() const;
    std::optional<QString> storeImage(const QImage& image) const;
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
};
