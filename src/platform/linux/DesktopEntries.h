#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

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
// (a user's entry hides a system one with the same id), indexed by id, by
// the program Exec starts and by StartupWMClass. The index is built on the
// first lookup and again after a folder changed: the folders are watched
// from the thread that made this object (its event loop tells of changes;
// made where no event loop runs, the index is built once). Lookups are safe
// on any thread.
class DesktopEntries {
public:
    DesktopEntries();
    ~DesktopEntries();
    DesktopEntries(const DesktopEntries&) = delete;
    DesktopEntries& operator=(const DesktopEntries&) = delete;

    std::optional<DesktopEntry> byID(const QString& id);
    // An entry whose Exec program or StartupWMClass names this executable.
    std::optional<DesktopEntry> byExecutable(const QString& executablePath);
    // How often the index was built so far.
    int builds() const;

    // The id a desktop file has by where it lives.
    static QString idForPath(const QString& path);
    // The entry `id` as installed now (the first folder's file named after
    // it), read without an index.
    static std::optional<DesktopEntry> installed(const QString& id);

private:
    void ensureIndex();
    void build();
    void watch(QStringList paths);
    static QStringList folders();

    mutable std::mutex m_mutex;
    bool m_stale = true;
    int m_builds = 0;
    std::vector<DesktopEntry> m_entries;
    // Positions in m_entries; the first entry wins.
    QHash<QString, qsizetype> m_byID;
    QHash<QString, qsizetype> m_byProgram; // Exec's program file name
    QHash<QString, qsizetype> m_byClass; // StartupWMClass, folded to lower case
    QFileSystemWatcher* m_watcher = nullptr;
};
