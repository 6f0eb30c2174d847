#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

// Where the shared files' bytes live: a folder (FolderFileStore) or an
// S3-compatible object store (S3FileStore). Names are share ids, never what
// the uploader called the file. A remote store answers later, so what waits
// on it takes a callback; none of them blocks the event loop.
class FileStore {
public:
    // One file being written, kept under its name only on commit; without
    // one, what was written goes.
    class Writer {
    public:
        virtual ~Writer() = default;
        // False once the bytes cannot be kept.
        virtual bool write(QByteArrayView bytes) = 0;
        // `done` learns whether the file is kept; it is not called once the
        // writer is gone.
        virtual void commit(std::function<void(bool)> done) = 0;
        qint64 written() const { return m_written; }

    protected:
        qint64 m_written = 0;
    };

    // A stored file from its start: `length` bytes, all there for a folder,
    // arriving (readyRead, then readChannelFinished) from a remote store.
    struct Reading {
        std::unique_ptr<QIODevice> device; // null: missing or unreadable
        qint64 length = 0;
    };

    virtual ~FileStore() = default;
    // Ready to store; false (with the reason) when it cannot be.
    virtual bool prepare(QString* error) = 0;
    // Null when the file cannot be started.
    virtual std::unique_ptr<Writer> create(const QString& name) = 0;
    virtual void open(const QString& name, std::function<void(Reading)> opened) = 0;
    virtual void remove(const QString& name) = 0;

protected:
    // Names are ids the service made; anything else would be a fault, and
    // must never reach outside the store's folder or bucket.
    static bool plainName(const QString& name);
    // Makes the folder of files being written, and empties it of what
    // uploads cut short by a crash or a restart left there.
    static bool clearedFolder(const QString& folder, QString* error);
};
