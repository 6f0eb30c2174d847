#pragma once

#include "server/FileStore.h"
#include "server/ServiceHttp.h"

// The small page behind a share link: the file's name and a password
// field, with a line saying what went wrong, if anything.
namespace LinkPage {

ServiceAnswer page(int status, const QString& fileName, const QString& notice);
ServiceAnswer gone();
// The file itself, named for the downloader's browser and never shown in it.
ServiceAnswer download(FileStore::Reading file, const QString& fileName);
// The password of an application/x-www-form-urlencoded body.
QByteArray formPassword(const QByteArray& body);

} // namespace LinkPage
