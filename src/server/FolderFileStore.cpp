/*
 * Keeps each stored file as one file in a folder. prepare() comes first, since create() opens its
 * temporary file in the folder made there. A writer then takes bytes until commit() renames that
 * file to its final name, or its destructor deletes it. Everything runs synchronously: commit()
 * and open() call their callbacks before they return.
 */
#include "server/FolderFileStore.h"

#include "server/Secrets.h"
#include "server/ServerLogging.h"

#include <QFile>


namespace {

// The leading dot keeps it apart from stored files, as plainName() refuses such names.
const QString incomingFolder = QStringLiteral(".incoming");

// Bytes go to a temporary file, which becomes the named file on commit.
class FolderWriter : public FileStore::Writer {
public:
    FolderWriter(std::unique_ptr<QFile> file, QString target)
        : m_file(std::move(file))
        , m_target(std::move(target))
    {
    }
    ~FolderWriter() override;
    bool write(QByteArrayView bytes) override;
    void commit(std::function<void(bool)> done) override { done(keep()); }

private:
    bool keep();

    std::unique_ptr<QFile> m_file;
    QString m_target;
    bool m_failed = false;
    bool m_committed = false;
};

FolderWriter::~FolderWriter()
{
    // After the rename m_file carries the final name, so removing it then would delete the kept
    // file.
    if (!m_committed) {
        m_file->close();
        m_file->remove();
    }
}

bool FolderWriter::write(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size()) {
        qCWarning(lcServer) << "could not write an upload:" << m_file->errorString();
        // Sticky: after a short write some bytes are missing, so later writes and keep() refuse
        // too.
        m_failed = true;
        return false;
    }
    m_written += bytes.size();
    return true;
}

bool FolderWriter::keep()
{
    // Buffered bytes reach the file here, so a full disk shows before the rename.
    if (m_failed || !m_file->flush())
        return false;
    m_file->close();
    // QFile::rename() never overwrites: a name already taken fails, and the destructor drops the
    // upload.
    if (!m_file->rename(m_target)) {
        qCWarning(lcServer) << "could not keep an upload:" << m_file->errorString();
        return false;
    }
    m_committed = true;
    return true;
}

} // namespace

FolderFileStore::FolderFileStore(QString folder)
    : m_folder(std::move(folder))
{
}

bool FolderFileStore::prepare(QString* error)
{
    return clearedFolder(m_folder + QLatin1Char('/') + incomingFolder, error);
}

std::unique_ptr<FileStore::Writer> FolderFileStore::create(const QString& name)
{
    if (!plainName(name))
        return nullptr;
    auto file = std::make_unique<QFile>(m_folder + QLatin1Char('/') + incomingFolder + QLatin1Char('/')
                                        + Secrets::newId());
    if (!file->open(QIODevice::WriteOnly)) {
        qCWarning(lcServer) << "could not start an upload's file:" << file->errorString();
        return nullptr;
    }
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return std::make_unique<FolderWriter>(std::move(file), path(name));
}

void FolderFileStore::open(const QString& name, std::function<void(Reading)> opened)
{
    if (!plainName(name))
        return opened({});
    auto file = std::make_unique<QFile>(path(name));
    if (!file->open(QIODevice::ReadOnly))
        return opened({});
    // Taken before the move below leaves `file` null.
    const qint64 length = file->size();
    opened({std::move(file), length});
}

void FolderFileStore::remove(const QString& name)
{
    if (plainName(name))
        QFile::remove(path(name));
}

QString FolderFileStore::path(const QString& name) const
{
    return m_folder + QLatin1Char('/') + name;
}
