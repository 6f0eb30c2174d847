#include "server/FileStore.h"

#include "server/Secrets.h"
#include "server/ServerLogging.h"

#include <QDir>

namespace {

const QString incomingFolder = QStringLiteral(".incoming");

// Names are ids the service made; anything else would be a fault, and must
// never reach outside the folder.
bool plainName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\'));
}

} // namespace

FileStore::Writer::Writer(std::unique_ptr<QFile> file, QString target)
    : m_file(std::move(file))
    , m_target(std::move(target))
{
}

FileStore::Writer::~Writer()
{
    if (!m_committed) {
        m_file->close();
        m_file->remove();
    }
}

bool FileStore::Writer::write(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size()) {
        qCWarning(lcServer) << "could not write an upload:" << m_file->errorString();
        m_failed = true;
        return false;
    }
    m_written += bytes.size();
    return true;
}

bool FileStore::Writer::commit()
{
    if (m_failed || !m_file->flush())
        return false;
    m_file->close();
    if (!m_file->rename(m_target)) {
        qCWarning(lcServer) << "could not keep an upload:" << m_file->errorString();
        return false;
    }
    m_committed = true;
    return true;
}

FileStore::FileStore(QString folder)
    : m_folder(std::move(folder))
{
}

bool FileStore::prepare(QString* error) const
{
    if (!QDir().mkpath(m_folder + QLatin1Char('/') + incomingFolder)) {
        *error = QStringLiteral("Could not create the folder %1.").arg(m_folder);
        return false;
    }
    // Uploads cut short by a crash or a restart are left over here.
    QDir incoming(m_folder + QLatin1Char('/') + incomingFolder);
    for (const QString& name : incoming.entryList(QDir::Files | QDir::Hidden))
        incoming.remove(name);
    return true;
}

std::unique_ptr<FileStore::Writer> FileStore::create(const QString& name) const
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
    return std::make_unique<Writer>(std::move(file), path(name));
}

std::unique_ptr<QFile> FileStore::open(const QString& name) const
{
    if (!plainName(name))
        return nullptr;
    auto file = std::make_unique<QFile>(path(name));
    if (!file->open(QIODevice::ReadOnly))
        return nullptr;
    return file;
}

bool FileStore::remove(const QString& name) const
{
    return plainName(name) && QFile::remove(path(name));
}

bool FileStore::exists(const QString& name) const
{
    return plainName(name) && QFile::exists(path(name));
}

QString FileStore::path(const QString& name) const
{
    return m_folder + QLatin1Char('/') + name;
}
