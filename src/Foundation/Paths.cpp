/*
 * Derives the program's data and configuration folders from the XDG variables, with fallbacks
 * under the home folder.
 */
#include "Foundation/Paths.h"

#include <QDir>

namespace Paths {

namespace {

QString xdgFolder(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value is ignored, as the XDG specification asks; otherwise the folder would
    // depend on the working directory.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallbackUnderHome;
}

} // namespace

QString supportFolder()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Tessermoor");
}

QString storeFolder(const QString& name)
{
    const QString folder = supportFolder() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

QString configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

} // namespace Paths
