/*
 * Has libqrencode build the module grid of a text, then samples that grid once for each output
 * pixel. The provider takes the text from the image id and the extent from the requested width.
 */
#include "UI/QRCode.h"

#include "Foundation/ImageSources.h"

#include <qrencode.h>

#include <memory>

namespace QRCode {

QImage image(const QString& text, int extent)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || extent <= 0)
        return {};
    // 8-bit mode, case-sensitive: libqrencode still packs digit and
    // upper-case runs in their denser modes.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width;
    QImage image(extent, extent, QImage::Format_Grayscale8);
    for (int y = 0; y < extent; ++y) {
        // Dividing before the last multiplication rounds down to a whole module row: with 21
        // modules at extent 140, y = 139 gives row 20, starting at byte 420.
        const unsigned char* row = code->data + qsizetype(y) * modules / extent * modules;
        uchar* pixels = image.scanLine(y);
        for (int x = 0; x < extent; ++x)
            pixels[x] = (row[qsizetype(x) * modules / extent] & 1) ? 0 : 255; // bit 0: dark module
    }
    return image;
}

} // namespace QRCode

QRCodeImageProvider::QRCodeImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{}

QImage QRCodeImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // The code is square, so the requested height is ignored.
    const int extent = requestedSize.width() > 0 ? requestedSize.width() : QRCode::defaultExtent;
    const QImage image = QRCode::image(ImageSources::key(id), extent);
    if (size)
        *size = image.size();
    return image;
}
