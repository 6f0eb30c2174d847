#pragma once

#include "Foundation/JsonFile.h"
#include "Foundation/KeyedListModel.h"
#include "Tray/TrayFile.h"
#include "platform/Pasteboard.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class NotchInboxStore;
class WorkerPool;
class Thumbnailer;
class Workspace;

// Files dropped on the island, copied into the tray folder and listed newest
// batch first, with thumbnails made in memory. The index is "index.json" in
// the folder "Tray" of the support folder. Main thread only; files are
// copied and pictures decoded on the store's own workers: a dropped file's
// row shows at once and gets its thumbnail when the copy is done.
//
// Contract for the sharing parts: items(), storedPath(), remove(), load().
class FileTrayStore : public QObject {
    Q_OBJECT
    // The files for views, one row per file keyed by id; the role
    // "thumbnailSource" is the file's picture at the image provider
    // ImageSources::trayThumbnail, a new address once its thumbnail is made.
    Q_PROPERTY(KeyedListModelBase* items READ itemModel CONSTANT)

public:
    static inline const QString folderName = QStringLiteral("Tray");
    static constexpr QSizeF thumbnailPointSize{40, 40};
    // Pictures larger than this get the file icon, not a thumbnail.
    static constexpr qint64 largestPicture = 256LL * 1024 * 1024;
    static constexpr int pictureTimeLimitMs = 10000;
    // A copy taking longer is given up and its row removed.
    static constexpr int copyTimeLimitMs = 60 * 60 * 1000;

    struct Dependencies {
        Pasteboard* pasteboard;
        Thumbnailer* thumbnailer;
        NotchInboxStore* inbox;
        Workspace* workspace;
    };

    // One row of the file model.
    struct Row {
        TrayFile file;
        bool hasThumbnail = false;

        bool operator==(const Row&) const = default;
    };

    explicit FileTrayStore(Dependencies dependencies, QObject* parent = nullptr);
    ~FileTrayStore() override;

    const QList<TrayFile>& items() const { return m_items; }
    const QHash<QString, QImage>& thumbnails() const { return m_thumbnails; }
    std::optional<TrayFile> item(const QString& id) const;
    KeyedListModel<Row>* itemModel() const { return m_itemModel; }
    // What a row shows for the file `id`: its thumbnail or, until there is
    // one, its file icon (and the thumbnail is asked for). Null for an id
    // that is not in the tray.
    QImage picture(const QString& id);

    // The tray folder (created before it is returned).
    QString supportURL() const;
    // Where the copy of `file` lives.
    QString storedPath(const TrayFile& file) const;
    // Whether the tray holds a folder (with its contents) for this entry.
    bool isFolder(const TrayFile& file) const;

    void ensureFolder() const;
    // Re-reads the index, dropping entries whose copy has vanished.
    void load();

    // Accepts a drop of item providers; the copying finishes later, in the
    // order the loads complete. False only for an empty list.
    bool ingestProviders(const ItemProviders& providers);
    // Copies the file URLs on a dragging pasteboard now; false when it
    // holds none.
    bool ingestPasteboard(const Pasteboard& pasteboard);
    // Lists files and folders as one batch at the front of the tray at
    // once, and copies them in on a worker; one whose copy fails leaves.
    Q_INVOKABLE void ingest(const QList<QUrl>& urls);
    // Whether some dropped file is still being copied in.
    bool copying() const { return !m_copying.isEmpty(); }
    // Whether the file `id` is still being copied in.
    bool isCopying(const QString& id) const { return m_copying.contains(id); }

    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void clearAll();
    void copy(const TrayFile& file);
    Q_INVOKABLE void copy(const QString& id);
    // Opens the stored file with its default application, or shows it in
    // the file manager; nothing when the copy has gone.
    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void reveal(const QString& id);

    void requestThumbnail(const TrayFile& file);
    Q_INVOKABLE void requestThumbnail(const QString& id);
    QImage fileIcon(const TrayFile& file) const;

Q_SIGNALS:
    void itemsChanged();
    void thumbnailsChanged();

private:
    struct PlannedCopy {
        TrayFile file;
        QString source;
        QString destination;
        bool isFolder = false;
    };
    std::optional<PlannedCopy> planCopy(const QUrl& url) const;
    void finishCopies(const QList<TrayFile>& batch, const std::optional<QList<bool>>& copied);
    void generateThumbnail(const TrayFile& file, qreal scale);
    void save();
    void setItems(QList<TrayFile> items);
    void finishThumbnail(const QString& id, const QImage& image);
    void publishRows();

    Dependencies m_deps;
    JsonListFile<TrayFile> m_file;
    QList<TrayFile> m_items;
    QHash<QString, QImage> m_thumbnails;
    QSet<QString> m_thumbnailPending;
    QHash<QString, bool> m_copying; // ids of files not yet copied in, and whether each is a folder
    KeyedListModel<Row>* m_itemModel;
    std::unique_ptr<WorkerPool> m_pictureWorkers;
    std::unique_ptr<WorkerPool> m_copyWorkers;
};
