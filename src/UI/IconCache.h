#pragma once

#include "Foundation/WorkerPool.h"

#include <QHash>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

class Workspace;

// Application icons by file path (a desktop entry, usually), each asked of
// the desktop once for the life of the process: rows ask again on every
// refresh, and theme lookups read the disk. The desktop is asked on workers
// of the cache's own, never on the caller's thread: an entry may name a
// FIFO or a huge drawing. One that takes longer than timeLimitMs counts as
// no icon. A path with no icon is remembered too.
class IconCache {
public:
    static constexpr int extent = 32;
    static constexpr int timeLimitMs = 3000;
    using Completion = std::function<void(const QImage&)>;

    explicit IconCache(Workspace& workspace);
    // Answers every request still waiting, with no icon.
    ~IconCache();

    // Calls `done` exactly once with the icon of `path` (null when there is
    // none): at once when it is known, else later on a worker thread.
    void image(const QString& path, Completion done);

private:
    void settle(const QString& path, const QImage& image);

    Workspace& m_workspace;
    std::mutex m_lock;
    QHash<QString, QImage> m_images;
    QHash<QString, std::vector<Completion>> m_waiting;
    WorkerPool m_workers{QStringLiteral("icons"), 2};
};

// "image://appIcon/<path>": the rows of the volume view. Answers arrive
// when the icon is read; a row shows its symbol until then.
class AppIconProvider : public QQuickAsyncImageProvider {
public:
    // `workspace` outlives the engine the provider is added to.
    explicit AppIconProvider(Workspace& workspace)
        : m_cache(workspace)
    {}

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    IconCache m_cache;
};
