#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>

#include "Tray/FileTrayStore.h"

// Hands out on the main thread what a tray row shows for a file: its
// thumbnail, or its file icon until there is one.
class TrayPictures : public QObject {
    Q_OBJECT

public:
    explicit TrayPictures(FileTrayStore* tray)
        : m_tray(tray)
    {}

public Q_SLOTS:
    void request(const QString& id);

Q_SIGNALS:
    void ready(const QString& id, const QImage& picture);

private:
    // Requests still queued when the views and stores go find no store.
    QPointer<FileTrayStore> m_tray;
};

// "image://trayThumbnail/<tray file id>". Views ask from their loader
// threads; the store is asked on the main thread and each answer goes back
// to the request that is still waiting for it.
class TrayThumbnailProvider : public QQuickAsyncImageProvider {
public:
    // `tray` outlives the engine the provider is added to.
    explicit TrayThumbnailProvider(FileTrayStore* tray);
    ~TrayThumbnailProvider() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    TrayPictures* m_pictures;
};
