#pragma once

#include <QImage>
#include <QString>

// Pictures of PDF documents made in process, for desktops without a
// thumbnailer service. Safe on any thread: each call opens its own document.
namespace PdfThumbnails {

// Larger documents get no thumbnail.
inline constexpr qint64 largestDocument = 1024LL * 1024 * 1024;

// The first page of the PDF at `path`, its longer side `pixels` long; a null
// image when the file is no regular file, no PDF, is locked or has no page.
// It can take long: callers run it under a time limit.
QImage firstPage(const QString& path, int pixels);

} // namespace PdfThumbnails
