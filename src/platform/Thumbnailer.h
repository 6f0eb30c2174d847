#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>

// Pictures of files for the tray rows: whether a file is an image by its
// name, generated thumbnails and the desktop's icon for a file's type.
class Thumbnailer {
public:
    using Completion = std::function<void(QImage)>;

    virtual ~Thumbnailer() = default;

    // The main screen's device pixel ratio, or 2 when there is no screen.
    virtual qreal screenScale() const = 0;
    // True when the type named by the file name's extension is an image type.
    virtual bool isImageFile(const QString& fileName) const = 0;
    // The best thumbnail of the file at `pointSize` points and `scale`;
    // `done` runs exactly once, on any thread, with a null image when
    // there is none.
    virtual void generate(const QString& path, QSizeF pointSize, qreal scale, Completion done) = 0;
    // The icon for the file's type at `pointSize` points and `scale`.
    virtual QImage icon(const QString& path, QSizeF pointSize, qreal scale) const = 0;
};
