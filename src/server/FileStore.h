#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <memory>

// Where the shared files' bytes live: a folder (the data folder's "files",
// or a shared filesystem). Names are share ids, never what the uploader
// called the file.
class FileStore {
public:
    // One file being written: bytes go to a temporary file beside the
    // others, which becomes the named file only on commit.
    class Writer {
    public:
        explicit Writer(std::unique_ptr<QFile> file, QString target);
        ~Writer(); // without commit, the temporary file goes
        bool write(QByteArrayView bytes);
        bool commit();
        qint64 written() const { return m_written; }

    private:
        std::unique_ptr<QFile> m_file;
        QString m_target;
        qint64 m_written = 0;
        bool m_failed = false;
        bool m_committed = false;
    };

    explicit FileStore(QString folder);
    // Creates the folders; false (with the reason) when it cannot.
    bool prepare(QString* error) const;
    std::unique_ptr<Writer> create(const QString& name) const;
    // Opened for reading; null when missing or unreadable.
    std::unique_ptr<QFile> open(const QString& name) const;
    bool remove(const QString& name) const;
    bool exists(const QString& name) const;

private:
    QString path(const QString& name) const;
    QString m_folder;
};
