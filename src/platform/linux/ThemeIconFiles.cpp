/*
 * Finds the file of a named icon in the theme folders and draws it into a square image. The search
 * goes theme by theme: the index.theme under each search path lists the sized folders, the nearest
 * size that has the file wins, and the inherited themes follow. The pixmap folders are tried last.
 * Indexes are read again for each lookup and nothing is cached, so a search changes no member.
 */
#include "platform/linux/ThemeIconFiles.h"

#include "Foundation/RegularFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QImageReader>
#include <QPainter>

#include <limits>

namespace {

const char* const suffixes[] = {".png", ".svg", ".xpm"};

// A theme's index.theme: its sections' keys, and its folders by size.
struct ThemeIndex {
    QStringList inherits;
    struct Folder {
        QString path;
        int size = 0;
        int minSize = 0;
        int maxSize = 0;
    };
    QList<Folder> folders;
};

ThemeIndex readIndex(const QString& file)
{
    ThemeIndex index;
    const std::optional<QByteArray> bytes = RegularFile::read(file, ThemeIconFiles::largestIcon);
    // A missing or oversized index gives no folders and no parents, so the theme counts as empty
    // under this search path.
    if (!bytes)
        return index;
    QHash<QString, QHash<QString, QString>> sections;
    QString section;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && !line.startsWith(QLatin1Char('#')))
            sections[section].insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    const auto& theme = sections.value(QStringLiteral("Icon Theme"));
    const auto list = [](const QString& value) { return value.split(QLatin1Char(','), Qt::SkipEmptyParts); };
    index.inherits = list(theme.value(QStringLiteral("Inherits")));
    for (QString folder : list(theme.value(QStringLiteral("Directories")))) {
        folder = folder.trimmed();
        const auto& keys = sections.value(folder);
        const int size = keys.value(QStringLiteral("Size")).toInt();
        // A missing or unreadable Size turns into 0 and drops the folder. A path with ".." is
        // dropped because it could lead out of the theme.
        if (size <= 0 || folder.contains(QLatin1String("..")))
            continue;
        const bool scalable = keys.value(QStringLiteral("Type")) == QLatin1String("Scalable");
        // A Scalable folder with Size 48 and MinSize 16 but no MaxSize covers 16 to 48; with any
        // other type it covers 48 alone.
        const int minSize = scalable ? keys.value(QStringLiteral("MinSize"), QString::number(size)).toInt() : size;
        const int maxSize = scalable ? keys.value(QStringLiteral("MaxSize"), QString::number(size)).toInt() : size;
        index.folders.append({folder, size, minSize, maxSize});
    }
    return index;
}

// How far a folder's sizes are from `extent`; 0 when it fits.
int distance(const ThemeIndex::Folder& folder, int extent)
{
    // For a folder covering 16 to 48, an extent of 12 is 4 away, 32 is 0 away and 64 is 16 away.
    if (extent < folder.minSize)
        return folder.minSize - extent;
    if (extent > folder.maxSize)
        return extent - folder.maxSize;
    return 0;
}

} // namespace

ThemeIconFiles::ThemeIconFiles(QStringList themes, QStringList searchPaths, QStringList pixmapFolders)
    : m_themes(std::move(themes))
    , m_searchPaths(std::move(searchPaths))
    , m_pixmapFolders(std::move(pixmapFolders))
{
    // An empty theme name would make the search path itself look like a theme folder. Removing
    // duplicates keeps the first of each, so a "hicolor" named earlier keeps its place.
    m_themes.removeAll(QString());
    m_themes.append(QStringLiteral("hicolor"));
    m_themes.removeDuplicates();
}

ThemeIconFiles ThemeIconFiles::current()
{
    return ThemeIconFiles({QIcon::themeName(), QIcon::fallbackThemeName()}, QIcon::themeSearchPaths(),
                          {QStringLiteral("/usr/share/pixmaps")});
}

QString ThemeIconFiles::find(const QString& name, int extent) const
{
    // A name is one file name, never a way out of the icon folders.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    QStringList seen;
    for (const QString& theme : m_themes) {
        const QString found = findInTheme(theme, name, extent, seen);
        if (!found.isEmpty())
            return found;
    }
    for (const QString& folder : m_pixmapFolders)
        for (const char* suffix : suffixes) {
            const QString file = folder + QLatin1Char('/') + name + QLatin1String(suffix);
            if (QFileInfo(file).isFile())
                return file;
        }
    return {};
}

QString ThemeIconFiles::findInTheme(const QString& theme, const QString& name, int extent, QStringList& seen) const
{
    // `seen` is shared by the whole search, so themes that inherit each other in a circle end
    // here, and at most 17 themes are read.
    if (seen.contains(theme) || theme.contains(QLatin1Char('/')) || seen.size() > 16)
        return {};
    seen.append(theme);
    QStringList inherits;
    QString best;
    int bestDistance = std::numeric_limits<int>::max();
    for (const QString& root : m_searchPaths) {
        const QString folder = root + QLatin1Char('/') + theme;
        const ThemeIndex index = readIndex(folder + QStringLiteral("/index.theme"));
        // The first search path whose index names parents decides them; later ones only add
        // folders.
        if (inherits.isEmpty())
            inherits = index.inherits;
        for (const ThemeIndex::Folder& sized : index.folders) {
            const int away = distance(sized, extent);
            // On a tie the folder found first stays, and folders that cannot win cost no file
            // checks.
            if (away >= bestDistance)
                continue;
            for (const char* suffix : suffixes) {
                const QString file = folder + QLatin1Char('/') + sized.path + QLatin1Char('/') + name + QLatin1String(suffix);
                if (QFileInfo(file).isFile()) {
                    best = file;
                    bestDistance = away;
                    break;
                }
            }
        }
    }
    // Any size in this theme beats an exact fit in a parent.
    if (!best.isEmpty())
        return best;
    for (const QString& parent : std::as_const(inherits)) {
        const QString found = findInTheme(parent.trimmed(), name, extent, seen);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QImage ThemeIconFiles::draw(const QString& path, int extent)
{
    std::optional<QByteArray> bytes = RegularFile::read(path, largestIcon);
    if (!bytes)
        return {};
    // The buffer refers to `bytes` without copying, so `bytes` must outlive the reader.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QFileInfo(path).suffix().toLatin1());
    QSize size = reader.size();
    // When the size cannot be told before decoding, a square is assumed.
    if (!size.isValid())
        size = QSize(extent, extent);
    // At extent 32 a 200x100 picture becomes 32x16. A 1000x1 one would come out as 32x0, so each
    // side is kept at 1 or more.
    reader.setScaledSize(size.scaled(extent, extent, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    if (image.isNull() || image.size() == QSize(extent, extent))
        return image;
    // Centred on a square canvas, as QIcon draws a wide icon.
    QImage square(extent, extent, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    // A 32x16 picture lands at (0, 8) on the 32x32 canvas.
    painter.drawImage(QPoint((extent - image.width()) / 2, (extent - image.height()) / 2), image);
    return square;
}
