#include "UI/TrayThumbnailProvider.h"

#include "Foundation/ImageSources.h"
#include "Tray/FileTrayStore.h"

#include <QMutex>

namespace {

class TrayPictureResponse : public QQuickImageResponse {
public:
    TrayPictureResponse(QString id, QSize requestedSize)
        : m_id(std::move(id))
        , m_requestedSize(requestedSize)
    {}

    // Runs in the response's own thread; a response deleted meanwhile has
    // lost its connection and hears nothing.
    void deliver(const QString& id, const QImage& picture)
    {
        if (id != m_id)
            return;
        finish(m_requestedSize.isValid() ? picture.scaled(m_requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                         : picture);
    }

    // The engine no longer wants the picture (its view or the engine went).
    // It deletes a response only once it has finished, cancelled or not, so
    // one whose answer never comes (no store left to ask) must finish now.
    void cancel() override { finish(QImage()); }

    QQuickTextureFactory* textureFactory() const override
    {
        const QMutexLocker lock(&m_mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

private:
    // Called from the engine's loader thread or, when the engine goes, from
    // the thread that deletes it: the first answer or cancellation wins.
    void finish(const QImage& image)
    {
        {
            const QMutexLocker lock(&m_mutex);
            if (m_finished)
                return;
            m_finished = true;
            m_image = image;
        }
        Q_EMIT finished();
    }

    QString m_id;
    QSize m_requestedSize;
    mutable QMutex m_mutex;
    bool m_finished = false; // guarded by m_mutex
    QImage m_image;
};

} // namespace

void TrayPictures::request(const QString& id)
{
    if (!m_tray)
        return;
    Q_EMIT ready(id, m_tray->picture(id));
}

TrayThumbnailProvider::TrayThumbnailProvider(FileTrayStore* tray)
    : m_pictures(new TrayPictures(tray))
{}

TrayThumbnailProvider::~TrayThumbnailProvider()
{
    m_pictures->deleteLater();
}

QQuickImageResponse* TrayThumbnailProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    const QString key = ImageSources::key(id);
    auto* response = new TrayPictureResponse(key, requestedSize);
    QObject::connect(m_pictures, &TrayPictures::ready, response, &TrayPictureResponse::deliver, Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_pictures, "request", Qt::QueuedConnection, Q_ARG(QString, key));
    return response;
}
