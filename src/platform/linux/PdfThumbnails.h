#pragma once

#include <QImage>
#include <QString>

// Pictures of PDF documents made in process, for desktops without a
// thumbnailer service. Safe on any thread: each call opens its own document.
namespace PdfThumbnails {

// The first page of the PDF at `path`, its longer side `pixels` long; a null
// image when the file is no PDF, is locked or has no page.
QImage firstPage(const QString& path, int pixels);

} // namespace PdfThumbnails
