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
        if (id != m_id || m_delivered)
            return;
        m_delivered = true;
        {
            const QMutexLocker lock(&m_mutex);
            m_image = m_requestedSize.isValid()
                ? picture.scaled(m_requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : picture;
        }
        Q_EMIT finished();
    }

    QQuickTextureFactory* textureFactory() const override
    {
        const QMutexLocker lock(&m_mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

private:
    QString m_id;
    QSize m_requestedSize;
    bool m_delivered = false;
    mutable QMutex m_mutex;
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
