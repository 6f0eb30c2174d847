/*
 * Turns files into JSON arrays and back. read() takes the bytes through RegularFile and the parser
 * and reports how that went, and the writing functions share one path that makes the folder and
 * hands the bytes to QSaveFile. Neither of them looks at what is already there, so a caller about
 * to replace a file that read() found unreadable has to call setAside() first and stop if it
 * returns false.
 */
#include "Foundation/JsonFile.h"

#include "Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace JsonFile {

StoredArray read(const QString& path)
{
    RegularFile::Refusal refusal = RegularFile::Refusal::none;
    const std::optional<QByteArray> bytes = RegularFile::read(path, maximumSize, &refusal);
    if (refusal == RegularFile::Refusal::missing)
        return {};
    if (!bytes)
        return {Status::unreadable, {}};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    // An empty file also ends here, since zero bytes are not valid JSON; it counts as unreadable,
    // not as an empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {Status::unreadable, {}};
    return {Status::ok, document.array()};
}

std::optional<QJsonArray> readArray(const QString& path)
{
    StoredArray stored = read(path);
    if (stored.status != Status::ok)
        return std::nullopt;
    return std::move(stored.array);
}

bool writeArray(const QString& path, const QJsonArray& array, Category category)
{
    return writeWhole(path, QJsonDocument(array).toJson(QJsonDocument::Compact), category);
}

bool writeWhole(const QString& path, const QByteArray& contents, Category category)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (category)
            qCWarning(category) << "Could not create the folder" << folder << "for" << path;
        return false;
    }
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The result needs no check: QSaveFile remembers a failed write, and commit() then returns
        // false and leaves the old file in place.
        file.write(contents);
        if (file.commit())
            return true;
    }
    if (category)
        qCWarning(category) << "Could not write" << path << "-" << file.errorString();
    return false;
}

bool setAside(const QString& path, Category category)
{
    // QSaveFile writes through a symlink to its target, so the target is what
    // would be overwritten.
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone counts as nothing to lose.
    if (!info.exists())
        return true;
    const QString target = info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath();
    // Never over an earlier copy: each may hold entries the others lack.
    QString aside = target + QStringLiteral(".unreadable");
    // The link test catches a dangling link, which exists() reports as absent. With
    // "a.json.unreadable" taken, the next name tried is "a.json.unreadable.1".
    for (int number = 1; QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(); ++number)
        aside = target + QStringLiteral(".unreadable.") + QString::number(number);
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(target).toStdString(), QFile::encodeName(aside).toStdString(), error);
    if (error) {
        qCWarning(category) << "Could not read" << path << "and could not keep it as" << aside << "-"
                            << QString::fromStdString(error.message()) << "- leaving it unchanged";
        return false;
    }
    qCWarning(category) << "Could not read" << path << "- kept it as" << aside << "before replacing it";
    return true;
}

} // namespace JsonFile
