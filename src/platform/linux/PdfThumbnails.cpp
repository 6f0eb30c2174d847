#include "platform/linux/PdfThumbnails.h"

#include "Foundation/Logging.h"
#include "Foundation/RegularFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>

namespace {

// libtessermoor-pdf.so's entry point (PdfPages.cpp).
using FirstPage = void (*)(const QString* path, int pixels, QImage* page);

// The installed module beside the program (<prefix>/bin/../<libdir>), else
// the one in the build tree the program or a test runs from.
FirstPage loadModule()
{
    const QStringList candidates{QCoreApplication::applicationDirPath()
                                     + QStringLiteral("/../" TESSERMOOR_PDF_MODULE_INSTALLED),
                                 QStringLiteral(TESSERMOOR_PDF_MODULE_BUILD)};
    QStringList errors;
    for (const QString& file : candidates) {
        QLibrary module(file);
        if (const auto entry = reinterpret_cast<FirstPage>(module.resolve("tessermoorPdfFirstPage")))
            return entry; // the module stays loaded
        errors << module.errorString();
    }
    qCWarning(lcPlatform).noquote() << "PDF pages cannot be drawn, the module is missing:" << errors.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace

QImage PdfThumbnails::firstPage(const QString& path, int pixels)
{
    // Loaded once, by the first caller; thread-safe.
    static const FirstPage draw = loadModule();
    QImage page;
    QFile file;
    const RegularFile::Refusal refusal = RegularFile::open(file, path, largestDocument);
    if (refusal != RegularFile::Refusal::none) {
        qCInfo(lcPlatform).noquote() << "No PDF thumbnail: the file" << RegularFile::describe(refusal);
        return page;
    }
    // The document is read through the descriptor checked above, never by
    // a path that could have been swapped for a FIFO since.
    const QString checked = QStringLiteral("/proc/self/fd/%1").arg(file.handle());
    if (draw)
        draw(&checked, pixels, &page);
    return page;
}
