#include "platform/linux/PdfThumbnails.h"

#include <poppler-qt6.h>

#include <algorithm>

QImage PdfThumbnails::firstPage(const QString& path, int pixels)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    const qreal longest = std::max(points.width(), points.height());
    if (!(longest > 0) || pixels <= 0)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // Page sizes are in points, 72 to the inch.
    const double dpi = 72.0 * pixels / longest;
    return page->renderToImage(dpi, dpi);
}
