/*
 * Starts the program at login through a desktop entry in the user's autostart folder. That file is
 * the whole state: its presence means registered, registering writes it anew and unregistering
 * deletes it, so nothing is cached between calls. execArgument() makes the program's path fit for
 * the Exec line. Errors come back as text, and an empty optional means success.
 */
#include "platform/linux/DesktopServices.h"

#include "platform/LoginItemService.h"

#include "Foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

QString entryPath()
{
    return Paths::configHome() + QStringLiteral("/autostart/tessermoor.desktop");
}

// One argument of an Exec line, quoted by the desktop entry rules, then
// escaped as a desktop entry string value.
QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    if (std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); })) {
        quoted.clear();
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // A lone % would start a field code in Exec.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Last, so the backslashes added by quoting are doubled as well: /opt/a b$c becomes "/opt/a
    // b\$c" in the loop and "/opt/a b\\$c" here, which a reader undoes in the reverse order.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

class XdgAutostartLoginItems : public LoginItemService {
public:
    Status status() override { return QFileInfo::exists(entryPath()) ? Enabled : NotRegistered; }

    std::optional<QString> registerItem() override
    {
        const QString path = entryPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return failure(path, file.errorString());
        const QString entry = QStringLiteral("[Desktop Entry]\n"
                                             "Type=Application\n"
                                             "Name=Tessermoor\n"
                                             "Exec=%1\n"
                                             "Terminal=false\n"
                                             "X-GNOME-Autostart-enabled=true\n")
                                  .arg(execArgument(QCoreApplication::applicationFilePath()));
        file.write(entry.toUtf8());
        // QSaveFile remembers a failed write, so commit() covers write() too and leaves an earlier
        // entry untouched on failure.
        if (!file.commit())
            return failure(path, file.errorString());
        return std::nullopt;
    }

    std::optional<QString> unregisterItem() override
    {
        QFile file(entryPath());
        // An entry already absent counts as success.
        if (!file.exists() || file.remove())
            return std::nullopt;
        return failure(file.fileName(), file.errorString());
    }

private:
    static QString failure(const QString& path, const QString& reason)
    {
        // Both values go in at once, so a %2 inside the path stays text.
        return QStringLiteral("Could not change %1: %2.").arg(path, reason);
    }
};

} // namespace

std::unique_ptr<LoginItemService> DesktopServices::loginItems()
{
    return std::make_unique<XdgAutostartLoginItems>();
}
