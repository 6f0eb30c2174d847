#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// Files read for pictures, icons and settings may be anything a path can
// name: a FIFO that never answers, a device, a file of gigabytes. These
// open without blocking and accept only a regular file.
namespace RegularFile {

enum class Refusal { none, missing, notRegular, tooLarge, unreadable };

// Opens `path` for reading without blocking in open() and keeps it open in
// `file` only when it is a regular file of at most `maxBytes`.
Refusal open(QFile& file, const QString& path, qint64 maxBytes);

// The whole file at `path`, under the same rules; `why` tells the refusal.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes, Refusal* why = nullptr);

// A sentence for a log: "is not a regular file", …
QString describe(Refusal refusal);

} // namespace RegularFile
