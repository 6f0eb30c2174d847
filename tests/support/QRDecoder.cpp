/*
 * Packs a picture into 8-bit gray pixels, hands them to a zbar scanner limited to QR codes and
 * returns each symbol's text, read as UTF-8. Scanner and image live for one call, so calls share
 * no state.
 */
#include "support/QRDecoder.h"

#include <zbar.h>

// zbar.h puts its C interface in namespace zbar when read as C++.
using namespace zbar;

namespace QRDecoder {

QStringList decode(const QImage& picture)
{
    QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    // zbar wants rows without padding.
    QByteArray pixels;
    pixels.reserve(qsizetype(gray.width()) * gray.height());
    for (int y = 0; y < gray.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // Switches every kind of code off first; in the other order this line would switch QR off
    // again.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(gray.width()), unsigned(gray.height()));
    // With no cleanup handler the bytes stay owned by `pixels`, which must outlive the image
    // because zbar keeps the pointer.
    zbar_image_set_data(image, pixels.constData(), unsigned(pixels.size()), nullptr);

    QStringList texts;
    // Zero means nothing was found and a negative result an error; both give an empty list.
    if (zbar_scan_image(scanner, image) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol; symbol = zbar_symbol_next(symbol))
            texts.append(QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol))));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return texts;
}

} // namespace QRDecoder
