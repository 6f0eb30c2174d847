/*
 * Flushes a file, or a folder tree's regular files and folders, with fsync(), then the folder that
 * holds it. Nothing is reported: an entry that cannot be opened is passed over, and a failed step
 * through the tree ends the walk.
 */
#include "platform/DiskSync.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace DiskSync {

namespace {

void syncOne(const std::filesystem::path& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

void writeOut(const QString& path)
{
    const std::filesystem::path root(QFile::encodeName(path).toStdString());
    std::error_code error;
    const auto status = std::filesystem::symlink_status(root, error);
    if (error)
        return;
    if (std::filesystem::is_directory(status)) {
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            const auto entry = it->symlink_status(error);
            if (!error && (std::filesystem::is_regular_file(entry) || std::filesystem::is_directory(entry)))
                syncOne(it->path(), std::filesystem::is_directory(entry));
        }
        syncOne(root, true);
    } else if (std::filesystem::is_regular_file(status)) {
        syncOne(root, false);
    }
    // The name of a new or renamed entry is stored in its parent folder, which needs its own
    // fsync() for that name to survive a crash.
    syncOne(root.parent_path(), true);
}

} // namespace DiskSync
