/*
 * Opens the path first and then examines the open descriptor, so the type and size checked belong
 * to the very file that is read. read() builds on open() with a bounded read, and both report the
 * outcome as a Refusal, which describe() words for a log.
 */
#include "Foundation/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

Refusal open(QFile& file, const QString& path, qint64 maxBytes)
{
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; on a regular file it changes nothing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // ENOTDIR means a parent in the path is not a directory, so it counts as missing too.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Refusal::missing : Refusal::unreadable;
    struct stat info {};
    Refusal refusal = Refusal::none;
    if (::fstat(fd, &info) != 0)
        refusal = Refusal::unreadable;
    else if (!S_ISREG(info.st_mode))
        refusal = Refusal::notRegular;
    else if (info.st_size > maxBytes)
        refusal = Refusal::tooLarge;
    // On success `file` owns the descriptor and closes it; a refused one is closed below.
    if (refusal == Refusal::none && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        refusal = Refusal::unreadable;
    if (refusal != Refusal::none)
        ::close(fd);
    return refusal;
}

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, Refusal* why)
{
    QFile file;
    Refusal refusal = open(file, path, maxBytes);
    QByteArray bytes;
    if (refusal == Refusal::none) {
        // The file may have grown since it was measured.
        bytes = file.read(std::min(maxBytes, file.size()) + 1);
        // With a limit of 100 and a file measured at 100, 101 bytes were requested, so getting
        // them all proves it outgrew the limit.
        if (bytes.size() > maxBytes)
            refusal = Refusal::tooLarge;
        else if (file.error() != QFileDevice::NoError)
            refusal = Refusal::unreadable;
    }
    if (why)
        *why = refusal;
    // An empty file is not a refusal: it yields an empty array.
    if (refusal != Refusal::none)
        return std::nullopt;
    return bytes;
}

QString describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::none:
        return QStringLiteral("was read");
    case Refusal::missing:
        return QStringLiteral("does not exist");
    case Refusal::notRegular:
        return QStringLiteral("is not a regular file");
    case Refusal::tooLarge:
        return QStringLiteral("is larger than the limit");
    case Refusal::unreadable:
        break;
    }
    return QStringLiteral("cannot be read");
}

} // namespace RegularFile
