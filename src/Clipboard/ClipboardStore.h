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
// first, at most 50. The pasteboard's change count is polled; sensitive
// contents are skipped; images are kept as PNG files beside "history.json"
// in the folder "Clipboard" of the support folder. Main thread only.
class ClipboardStore : public QObject {
    Q_OBJECT
    // The history for views, one row per entry, keyed by id.
    Q_PROPERTY(KeyedListModelBase* items READ itemModel CONSTANT)
    Q_PROPERTY(QString copiedItemID READ copiedItemIDText NOTIFY copiedItemIDChanged)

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

    const QList<ClipboardItem>& items() const { return m_items; }
    KeyedListModel<ClipboardItem>* itemModel() const { return m_itemModel; }
    const std::optional<QString>& copiedItemID() const { return m_copiedItemID; }

    // Puts the entry back on the pasteboard and flashes it.
    void copy(const ClipboardItem& item);
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void clearAll();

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
    void setCopiedItemID(const std::optional<QString>& id);
    QString copiedItemIDText() const { return m_copiedItemID.value_or(QString()); }

    Pasteboard& m_pasteboard;
    Timing m_timing;
    JsonListFile<ClipboardItem> m_file;
    QList<ClipboardItem> m_items;
    KeyedListModel<ClipboardItem>* m_itemModel;
    std::optional<QString> m_copiedItemID;
    QPointer<QTimer> m_timer;
    QTimer m_copiedClear;
    QString m_flashedID;
    qint64 m_lastChangeCount = 0;
};
