#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

// QR codes of texts (error correction level M) as sharp black-on-white
// images without a quiet zone: whoever shows one puts it on white.
namespace QRCode {

// The code of `text`'s UTF-8 bytes, `extent` pixels square, each module a
// block of whole pixels; a null image when the text cannot be encoded
// (empty, or too long for any QR code).
QImage image(const QString& text, int extent);

// The extent an image has when its viewer asks for no size.
inline constexpr int defaultExtent = 140;

} // namespace QRCode

// Serves "image://qrCode/<text>" (ImageSources::qrCode): the code of the
// text at the size the view asks for, so modules land on whole pixels.
class QRCodeImageProvider : public QQuickImageProvider {
public:
    QRCodeImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
