#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

// One application's XDG desktop entry ([Desktop Entry] of a .desktop file).
struct DesktopEntry {
    QString path;
    QString id; // the desktop file id without ".desktop" ("org.example.Player")
    QString name;
    QString localizedName;
    QString exec;
    QString startupWMClass;
    QString icon; // a theme icon name or an absolute file path
    bool noDisplay = false;

    // Nothing when the file has no application entry.
    static std::optional<DesktopEntry> read(const QString& path, const QString& id);
    // The program Exec starts (its first word, after any "env VAR=…").
    QString execProgram() const;
};

// The desktop entries in the XDG applications folders, earlier folders first
// (a user's entry hides a system one with the same id). Scans again only
// when a folder changed.
class DesktopEntries {
public:
    std::optional<DesktopEntry> byID(const QString& id);
    // An entry whose Exec program or StartupWMClass names this executable.
    std::optional<DesktopEntry> byExecutable(const QString& executablePath);
    // The id a desktop file has by where it lives.
    static QString idForPath(const QString& path);

private:
    void refresh();
    static QStringList folders();

    std::mutex m_mutex;
    bool m_scanned = false;
    std::vector<QDateTime> m_stamps;
    QStringList m_folders;
    std::vector<DesktopEntry> m_entries;
};
