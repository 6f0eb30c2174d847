#pragma once

#include <QImage>
#include <QStringList>

// Reads the QR codes in a picture, as a phone's camera would (zbar).
namespace QRDecoder {

// The texts of every QR code found in `image`, in the order zbar finds them.
QStringList decode(const QImage& image);

} // namespace QRDecoder
