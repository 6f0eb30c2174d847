/*
 * Probes Qt's icon search paths for an installed theme and hands the first hit to Qt, leaving a
 * desktop that already names a theme other than "hicolor" untouched.
 */
#include "platform/linux/IconThemeFallback.h"

#include <QDir>
#include <QIcon>

namespace IconThemeFallback {

QStringList candidates()
{
    return {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("gnome")};
}

QString apply(const QStringList& themes)
{
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return {};
    // Theme order outranks folder order: with breeze in the first folder and Adwaita in the last,
    // Adwaita still wins.
    for (const QString& theme : themes)
        for (const QString& folder : QIcon::themeSearchPaths())
            if (QFileInfo::exists(QDir(folder).filePath(theme + QStringLiteral("/index.theme")))) {
                // Qt looks nowhere, not even in the fallback, without a theme.
                if (current.isEmpty())
                    QIcon::setThemeName(theme);
                else
                    QIcon::setFallbackThemeName(theme);
                return theme;
            }
    return {};
}

} // namespace IconThemeFallback
