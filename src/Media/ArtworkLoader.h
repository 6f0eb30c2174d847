#pragma once

#include "Foundation/WorkerPool.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QNetworkAccessManager;
class QUrl;

// Decoded track pictures by artwork address, the last `capacity` of them,
// failures included (as null images). Shared by the loader on the main
// thread and the image provider on its loading threads.
class ArtworkCache {
public:
    explicit ArtworkCache(int capacity)
        : m_capacity(capacity)
    {}

    bool contains(const QString& address) const;
    // The picture of `address`, or a null image.
    QImage image(const QString& address) const;
    void insert(const QString& address, const QImage& image);

private:
    mutable QMutex m_mutex;
    QHash<QString, QImage> m_images;
    QStringList m_order; // oldest first
    int m_capacity;
};

// Loads track pictures: a local file ("file://", a regular one) is read and a
// web address ("http://", "https://") fetched, each at most `maxBytes`, and
// decoded on the loader's own workers to at most maxSide pixels a side; one
// that takes longer than decodeTimeoutMs settles without a picture. An address is loaded
// once: a poll that hands it again finds it in the cache or on its way.
// Other schemes have no picture. Main thread only.
class ArtworkLoader : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 defaultMaxBytes = 8 * 1024 * 1024;
    static constexpr int maxSide = 256;
    static constexpr int remembered = 16;
    static constexpr int transferTimeoutMs = 10000;
    static constexpr int decodeTimeoutMs = 5000;

    explicit ArtworkLoader(qint64 maxBytes = defaultMaxBytes, QObject* parent = nullptr);
    ~ArtworkLoader() override;

    // Starts loading `address` unless it is known or on its way.
    void load(const QString& address);
    const std::shared_ptr<ArtworkCache>& cache() const { return m_cache; }

Q_SIGNALS:
    // `address` has been loaded, with a picture or without one.
    void settled(const QString& address);

private:
    void fetch(const QString& address, const QUrl& url);
    void decode(const QString& address, std::function<QImage()> work);
    void settle(const QString& address, const QImage& image);

    qint64 m_maxBytes;
    std::shared_ptr<ArtworkCache> m_cache = std::make_shared<ArtworkCache>(remembered);
    QSet<QString> m_pending;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<WorkerPool> m_workers;
};
