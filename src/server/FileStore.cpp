/*
 * Helpers for the file stores: one vets a name before it becomes part of a path, the other makes a
 * folder and empties it.
 */
#include "server/FileStore.h"

#include <QDir>

// The leading-dot rule also refuses "." and "..".
bool FileStore::plainName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\'));
}

bool FileStore::clearedFolder(const QString& folder, QString* error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Could not create the folder %1.").arg(folder);
        return false;
    }
    QDir leftOver(folder);
    // Subfolders stay.
    for (const QString& name : leftOver.entryList(QDir::Files | QDir::Hidden))
        leftOver.remove(name);
    return true;
}
