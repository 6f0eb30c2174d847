#pragma once

#include "Foundation/JsonFile.h"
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
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class NotchInboxStore;
class Thumbnailer;
class Workspace;

// Files dropped on the island, copied into the tray folder and listed newest
// batch first, with thumbnails made in memory. The index is "index.json" in
// the folder "Tray" of the support folder. Main thread only.
//
// Contract for the sharing parts: items(), storedPath(), remove(), load().
class FileTrayStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ itemsVariant NOTIFY itemsChanged)
    Q_PROPERTY(QVariantMap thumbnails READ thumbnailsVariant NOTIFY thumbnailsChanged)

public:
    static inline const QString folderName = QStringLiteral("Tray");
    static constexpr QSizeF thumbnailPointSize{40, 40};

    struct Dependencies {
        Pasteboard* pasteboard;
        Thumbnailer* thumbnailer;
        NotchInboxStore* inbox;
        Workspace* workspace;
    };

    explicit FileTrayStore(Dependencies dependencies, QObject* parent = nullptr);
    ~FileTrayStore() override;

    const QList<TrayFile>& items() const { return m_items; }
    const QHash<QString, QImage>& thumbnails() const { return m_thumbnails; }
    std::optional<TrayFile> item(const QString& id) const;

    // The tray folder (created before it is returned).
    QString supportURL() const;
    // Where the copy of `file` lives.
    QString storedPath(const TrayFile& file) const;

    void ensureFolder() const;
    // Re-reads the index, dropping entries whose copy has vanished.
    void load();

    // Accepts a drop of item providers; the copying finishes later, in the
    // order the loads complete. False only for an empty list.
    bool ingestProviders(const ItemProviders& providers);
    // Copies the file URLs on a dragging pasteboard now; false when it
    // holds none.
    bool ingestPasteboard(const Pasteboard& pasteboard);
    // Copies files and folders in as one batch at the front of the tray.
    Q_INVOKABLE void ingest(const QList<QUrl>& urls);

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
    std::optional<TrayFile> copyIntoTray(const QUrl& url);
    void save();
    void setItems(QList<TrayFile> items);
    void finishThumbnail(const QString& id, const QImage& image);
    QVariantList itemsVariant() const;
    QVariantMap thumbnailsVariant() const;

    Dependencies m_deps;
    JsonListFile<TrayFile> m_file;
    QList<TrayFile> m_items;
    QHash<QString, QImage> m_thumbnails;
    QSet<QString> m_thumbnailPending;
};
