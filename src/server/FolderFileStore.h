#pragma once

#include "server/FileStore.h"

// Files in a folder: the data folder's "files", or a shared filesystem.
// Uploads are written beside the others under a temporary name and renamed
// on commit, so a file is either whole or absent.
class FolderFileStore : public FileStore {
public:
    explicit FolderFileStore(QString folder);
    bool prepare(QString* error) override;
    std::unique_ptr<Writer> create(const QString& name) override;
    void open(const QString& name, std::function<void(Reading)> opened) override;
    void remove(const QString& name) override;

private:
    QString path(const QString& name) const;
    QString m_folder;
};
