#pragma once

#include <QJsonArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <limits>
#include <optional>

// Persisted lists are JSON arrays written whole, compactly and atomically.
namespace JsonFile {

// A store file larger than this is never parsed: no list the program keeps
// comes near it, and parsing one would take many times its size in memory.
inline constexpr qint64 maximumSize = 16 * 1024 * 1024;

// The logging category of the store that owns a file (lcTray, lcHub, …).
using Category = const QLoggingCategory& (*)();

enum class Status { ok, missing, unreadable };

struct StoredArray {
    Status status = Status::missing;
    QJsonArray array;
};

// The array stored at `path`. A file that cannot be opened, is larger than
// maximumSize or does not hold a JSON array is unreadable; a missing one is
// just missing.
StoredArray read(const QString& path);

// The array stored at `path`; nothing when the file is missing or unreadable.
std::optional<QJsonArray> readArray(const QString& path);

// Writes `array` compactly through a temporary file that replaces `path`
// only once complete (a symlink at `path` is followed to its target).
// Creates the parent folder first. False on failure, logged once to
// `category` when one is given.
bool writeArray(const QString& path, const QJsonArray& array, Category category = nullptr);

// Writes `contents` to `path` the same way: whole, atomically, through a
// symlink to its target, logging a failure once to `category`.
bool writeWhole(const QString& path, const QByteArray& contents, Category category = nullptr);

// Moves the file at `path` (its target, for a symlink) to "<name>.unreadable"
// beside it, or "<name>.unreadable.<n>" when earlier ones are there, so that a write over a file the program
// could not read never destroys what the user had. True when nothing is left
// at `path` to lose.
bool setAside(const QString& path, Category category);

} // namespace JsonFile

// A store file holding a JSON array of records, each coded by
// Record::fromJson and Record::toJson. One record the program cannot read
// makes the whole file unreadable: it loads as an empty list and is set
// aside (JsonFile::setAside) before the next save over it; while it cannot be
// set aside, nothing is written over it.
template<typename Record> class JsonListFile {
public:
    // `limit` caps the records kept from the front of the file; those past
    // it are never decoded.
    explicit JsonListFile(JsonFile::Category category, qsizetype limit = std::numeric_limits<qsizetype>::max())
        : m_category(category)
        , m_limit(limit)
    {}

    QList<Record> load(const QString& path)
    {
        const JsonFile::StoredArray stored = JsonFile::read(path);
        m_unreadablePath = stored.status == JsonFile::Status::unreadable ? path : QString();
        QList<Record> records;
        records.reserve(std::min(stored.array.size(), m_limit));
        for (const QJsonValue& value : stored.array) {
            if (records.size() == m_limit)
                break;
            std::optional<Record> record = Record::fromJson(value);
            if (!record) {
                m_unreadablePath = path;
                return {};
            }
            records.append(std::move(*record));
        }
        return records;
    }

    // Whether the last load found a file it could not read.
    bool wasUnreadable() const { return !m_unreadablePath.isEmpty(); }

    bool save(const QString& path, const QList<Record>& records)
    {
        if (!m_unreadablePath.isEmpty() && m_unreadablePath == path) {
            if (!JsonFile::setAside(path, m_category))
                return false;
            m_unreadablePath.clear();
        }
        QJsonArray array;
        for (const Record& record : records)
            array.append(record.toJson());
        return JsonFile::writeArray(path, array, m_category);
    }

private:
    JsonFile::Category m_category;
    qsizetype m_limit;
    QString m_unreadablePath;
};
