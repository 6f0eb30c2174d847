#pragma once

#include <QHash>
#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <mutex>

class Workspace;

// Application icons by file path (a desktop entry, usually), each asked of
// the desktop once for the life of the process: rows ask again on every
// refresh, and theme lookups read the disk. A path with no icon is
// remembered too.
class IconCache {
public:
    static constexpr int extent = 32;

    explicit IconCache(Workspace& workspace)
        : m_workspace(workspace)
    {}

    // Null when the desktop has no icon for `path`.
    QImage image(const QString& path);

private:
    Workspace& m_workspace;
    std::mutex m_lock;
    QHash<QString, QImage> m_images;
};

// "image://appIcon/<path>": the rows of the volume view.
class AppIconProvider : public QQuickImageProvider {
public:
    // `workspace` outlives the engine the provider is added to.
    explicit AppIconProvider(Workspace& workspace)
        : QQuickImageProvider(QQuickImageProvider::Image)
        , m_cache(workspace)
    {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    IconCache m_cache;
};
