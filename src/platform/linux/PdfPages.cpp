// The first page of a PDF as a picture, on poppler: a module of its own
// (libtessermoor-pdf.so) that PdfThumbnails loads when the first PDF needs a
// thumbnail, so poppler and what it pulls in (NSS, OpenJPEG, TIFF, ...) are
// not loaded on every start of the program.
#include <QImage>
#include <QString>

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>

// Sets `page` to the first page of the PDF at `path`, its longer side `pixels`
// long; leaves it null when the file is no PDF, is locked or has no page.
extern "C" Q_DECL_EXPORT void tessermoorPdfFirstPage(const QString* path, int pixels, QImage* page)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(*path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return;
    const std::unique_ptr<Poppler::Page> first = document->page(0);
    if (!first)
        return;
    const QSizeF points = first->pageSizeF();
    const qreal longest = std::max(points.width(), points.height());
    if (!(longest > 0) || pixels <= 0)
        return;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // Page sizes are in points, 72 to the inch.
    const double dpi = 72.0 * pixels / longest;
    *page = first->renderToImage(dpi, dpi);
}
