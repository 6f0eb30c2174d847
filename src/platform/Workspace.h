#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

// Opening addresses and files with the desktop's own handlers.
class Workspace {
public:
    virtual ~Workspace() = default;

    // True when a handler for the address was found and started.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the file selected in the file manager; true when one accepted it.
    virtual bool revealFile(const QString& path) = 0;
    // Starts the desktop's sound settings in the background: returns at once.
    virtual void openSoundSettings() = 0;
    // The icon the desktop shows for a file, `extent` pixels square: for an
    // application's desktop entry, the icon it names. Null when there is none.
    // Safe on any thread; it reads files, so callers keep it off the main
    // thread.
    virtual QImage icon(const QString& path, int extent) = 0;
};
