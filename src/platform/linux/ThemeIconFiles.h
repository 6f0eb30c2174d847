#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// Icon files found and drawn without QIcon, whose theme lookup may only run
// on the main thread: these run on any thread, and read only regular files
// of at most `largestIcon` bytes (a FIFO named like an icon would hold the
// reader for ever, a 20 MB drawing take seconds and hundreds of megabytes).
class ThemeIconFiles {
public:
    static constexpr qint64 largestIcon = 1024 * 1024;

    // The themes to look in, first to last ("hicolor" is added last), and
    // the folders that hold themes. Taken on the main thread.
    ThemeIconFiles(QStringList themes, QStringList searchPaths, QStringList pixmapFolders);
    // The themes and folders Qt uses now. Main thread.
    static ThemeIconFiles current();

    // The file of icon `name` closest to `extent` pixels in the first theme
    // that has it (or in the pixmap folders); empty when there is none.
    QString find(const QString& name, int extent) const;
    // The picture in `path`, `extent` pixels square; null when the file is
    // no regular file, too large or no picture.
    static QImage draw(const QString& path, int extent);

private:
    QString findInTheme(const QString& theme, const QString& name, int extent, QStringList& seen) const;

    QStringList m_themes;
    QStringList m_searchPaths;
    QStringList m_pixmapFolders;
};
