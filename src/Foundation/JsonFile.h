#pragma once

#include <QJsonArray>
#include <QString>

#include <optional>

// Persisted lists are JSON arrays written whole, compactly and atomically.
namespace JsonFile {

// The array stored at `path`; nothing when the file is missing, unreadable
// or not a JSON array.
std::optional<QJsonArray> readArray(const QString& path);

// Writes `array` compactly through a temporary file that replaces `path`
// only once complete. Creates the parent folder first. False on failure.
bool writeArray(const QString& path, const QJsonArray& array);

} // namespace JsonFile
