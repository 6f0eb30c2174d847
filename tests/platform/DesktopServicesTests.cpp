#include "platform/ShellLauncher.h"
#include "platform/linux/DesktopServices.h"
#include "platform/linux/IconThemeFallback.h"
#include "platform/linux/LinuxSystemTray.h"
#include "platform/linux/X11DesktopWindows.h"
#include "support/PrivateSessionBus.h"
#include "support/StandInTrayWatcher.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include <sys/stat.h>
#include <thread>

namespace {

// Relies on XDG_CONFIG_HOME being set: without it the path would start at the root, as
// /autostart/tessermoor.desktop. autostartFailureIsReported deletes the whole folder around this
// path, so the variable must point to a place made for the tests.
QString autostartEntry()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/tessermoor.desktop");
}

// Writes an executable shell script named `name` into `folder`.
void writeScript(const QString& folder, const QString& name, const QByteArray& body)
{
    QFile file(folder + QLatin1Char('/') + name);
    // A failed QVERIFY returns from this helper alone; the calling test is marked failed but
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // The owner's execute bit is what lets the script be started as a program through PATH.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Runs with PATH, the desktop name and (when given) the data folders
// replaced, then puts them back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const QString& path, const QString& desktop, const QString& dataFolder = {})
    {
        set("PATH", path);
        set("XDG_CURRENT_DESKTOP", desktop);
        // Both variables are replaced, since an unset or empty XDG_DATA_DIRS means the system's
        // folders. It points to a folder that is not there, so the entries installed on the
        // machine cannot influence the result.
        if (!dataFolder.isEmpty()) {
            set("XDG_DATA_HOME", dataFolder);
            set("XDG_DATA_DIRS", dataFolder + QStringLiteral("/none"));
        }
    }
    // Each name is saved once per object, so the order in which values go back does not matter.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }

private:
    void set(const char* name, const QString& value)
    {
        // The old value has to be read before the next line overwrites it.
        m_saved.emplace_back(name, qgetenv(name));
        qputenv(name, value.toLocal8Bit());
    }

    // Bare pointers are enough for the names, as set() is called with string literals, which live
    // as long as the program.
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

// A file manager on the test's bus that remembers what it was asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Grows with each call, so a test can also tell a repeated request from a single one.
    QStringList shown;

public Q_SLOTS:
    // Q_SCRIPTABLE is needed because the object is registered with ExportScriptableSlots, which
    // leaves other slots off the bus. The second argument belongs to the D-Bus signature and is
    // ignored.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

} // namespace

class DesktopServicesTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void autostartEntryRegistersAndUnregisters();
    void autostartFailureIsReported();
    void soundSettingsPreferTheDesktopsOwn_data();
    void soundSettingsPreferTheDesktopsOwn();
    void soundSettingsOpenOffTheMainThread();
    void addressWithoutHandlerIsNotOpened();
    void revealFileAsksTheFileManager();
    void applicationIconComesFromItsEntry_data();
    void applicationIconComesFromItsEntry();
    void primaryButtonFollowsThePointer();
    void shellCommandRunsDetached();
    void shellCommandReportsHowItEnded_data();
    void shellCommandReportsHowItEnded();
    void fileIconsFallBackToAnInstalledTheme_data();
    void fileIconsFallBackToAnInstalledTheme();
    void trayFollowsTheWatcherAndItsHost();
    void windowStatesWithoutAnXConnection();

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    // This service and the two below are made with the test object, so before initTestCase has
    // started the private bus.
    const std::unique_ptr<LoginItemService> m_loginItems = DesktopServices::loginItems();
    const std::unique_ptr<Workspace> m_workspace = DesktopServices::workspace();
    const std::unique_ptr<PointerButtons> m_buttons = DesktopServices::pointerButtons();
};

void DesktopServicesTests::initTestCase()
{
    // QDBusConnection::sessionBus() connects on first use and keeps that connection, so the
    // private bus has to come before the first test that asks for it.
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY(m_bus->isRunning());
}

void DesktopServicesTests::autostartEntryRegistersAndUnregisters()
{
    LoginItemService& service = *m_loginItems;
    // Holds only while no entry is left over in the configuration folder.
    QCOMPARE(service.status(), LoginItemService::NotRegistered);

    // An empty optional means success; a failure would carry the error text.
    QCOMPARE(service.registerItem(), std::nullopt);
    QCOMPARE(service.status(), LoginItemService::Enabled);
    QFile entry(autostartEntry());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The group header must be the very first line, so this looks at the start and not just
    // anywhere.
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
    // The line breaks on both sides make this match the whole line: extra arguments after the
    // program's path would fail it.
    QVERIFY(text.contains(QStringLiteral("\nExec=") + QCoreApplication::applicationFilePath() + QLatin1Char('\n')));

    QCOMPARE(service.unregisterItem(), std::nullopt);
    QCOMPARE(service.status(), LoginItemService::NotRegistered);
    QVERIFY(!QFile::exists(autostartEntry()));
    QCOMPARE(service.unregisterItem(), std::nullopt); // already gone is fine
}

void DesktopServicesTests::autostartFailureIsReported()
{
    const QString folder = QFileInfo(autostartEntry()).absolutePath();
    // A plain file can take the folder's name only once the folder and its contents are gone.
    QDir(folder).removeRecursively();
    QFile blocker(folder); // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const std::optional<QString> error = m_loginItems->registerItem();
    QVERIFY(error);
    // The message has to name the path that could not be written.
    QVERIFY(error->contains(autostartEntry()));
    QCOMPARE(m_loginItems->status(), LoginItemService::NotRegistered);
    // Without this, the plain file would keep any later registration from creating its folder.
    QFile::remove(folder);
}

void DesktopServicesTests::soundSettingsPreferTheDesktopsOwn_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QStringList>("entries"); // desktop entries installed
    QTest::addColumn<QString>("started"); // program and arguments

    // XDG_CURRENT_DESKTOP is a list parted by colons, and GNOME counts although it comes second.
    // The mixer is installed too, but the desktop's own panel goes first.
    QTest::newRow("GNOME") << "ubuntu:GNOME" << QStringList{"pavucontrol", "gnome-sound-panel"}
                           << "gnome-control-center sound";
    QTest::newRow("KDE") << "KDE" << QStringList{"pavucontrol", "kcm_pulseaudio", "gnome-sound-panel"}
                         << "systemsettings kcm_pulseaudio";
    // No entry belongs to this desktop, so the mixer is preferred to the panel made for GNOME.
    QTest::newRow("other desktop") << "XFCE" << QStringList{"pavucontrol", "gnome-sound-panel"} << "pavucontrol";
    // With no mixer entry either, another desktop's panel is better than opening nothing.
    QTest::newRow("only another desktop's") << "XFCE" << QStringList{"gnome-sound-panel"}
                                            << "gnome-control-center sound";
    QTest::newRow("the mixer's newer id") << "GNOME" << QStringList{"org.pulseaudio.pavucontrol"} << "pavucontrol";
    // Every program is installed; only the entries decide.
    QTest::newRow("a program without an entry") << "KDE" << QStringList{"pavucontrol"} << "pavucontrol";
}

// Which sound settings open is decided by the desktop entries installed
// (their Exec lines, field codes dropped), the desktop's own first.
void DesktopServicesTests::soundSettingsPreferTheDesktopsOwn()
{
    QFETCH(QString, desktop);
    QFETCH(QStringList, entries);
    QFETCH(QString, started);

    // The Exec line for each id in the rows. The "%U" after pavucontrol is a field code that must
    // not reach the program: the rows expect the bare name.
    static const QHash<QString, QByteArray> execs = {
        {"gnome-sound-panel", "gnome-control-center sound"},
        {"kcm_pulseaudio", "systemsettings kcm_pulseaudio"},
        {"pavucontrol", "pavucontrol %U"},
        {"org.pulseaudio.pavucontrol", "pavucontrol"},
    };
    QTemporaryDir bin;
    const QString marker = bin.filePath(QStringLiteral("started"));
    for (const QString program : {"gnome-control-center", "systemsettings", "pavucontrol"})
        writeScript(bin.path(), program, "echo \"${0##*/} $*\" > '" + marker.toLocal8Bit() + "'");
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("applications"))));
    for (const QString& id : entries) {
        QFile entry(data.filePath(QStringLiteral("applications/") + id + QStringLiteral(".desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Sound\nExec=" + execs.value(id) + "\n");
    }
    // Declared after both folders, so it is destroyed before them and the variables are back
    // before the folders vanish. It has to stay until the marker is written, as the lookup goes on
    // after openSoundSettings returns.
    ScopedEnvironment environment(bin.path(), desktop, data.path());

    m_workspace->openSoundSettings();
    // Gives an empty string until the marker exists. Trimming removes the line break and the space
    // that echo leaves when a program got no arguments.
    const auto startedProgram = [&marker] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    };
    // Starting goes through a worker and a new process, so this waits longer than the usual 5
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(startedProgram(), started, 15000);
}

// The entries are looked up and the program started on a worker: the call
// returns while that is still under way.
void DesktopServicesTests::soundSettingsOpenOffTheMainThread()
{
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("applications"))));
    QFile entry(data.filePath(QStringLiteral("applications/pavucontrol.desktop")));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // The argument shows that the Exec line is split and passed on, not cut down to its program.
    entry.write("[Desktop Entry]\nType=Application\nName=Volume Control\nExec=pavucontrol --tab=3\n");
    entry.close();
    // PATH stays as it is, since the function given to workspace() below stands in for starting a
    // program.
    ScopedEnvironment environment(qEnvironmentVariable("PATH"), QStringLiteral("XFCE"), data.path());

    // Shared by the test and the starter. The plain fields need no lock: the starter writes them
    // before it releases "started", and the test reads them after acquiring it.
    struct Start {
        QSemaphore mayStart;
        QSemaphore started;
        // Starts as true, so the check below passes only if the starter ran and found itself on
        // another thread.
        bool onMainThread = true;
        QString command;
    };
    // Shared ownership keeps the semaphores alive for a worker that is still waiting when a failed
    // check ends the test.
    auto start = std::make_shared<Start>();
    const std::unique_ptr<Workspace> workspace
        = DesktopServices::workspace([start](const QString& program, const QStringList& arguments) {
              start->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
              start->command = (QStringList{program} + arguments).join(QLatin1Char(' '));
              // Held until the caller has its answer.
              const bool released = start->mayStart.tryAcquire(1, 15000);
              start->started.release();
              return released;
          });
    workspace->openSoundSettings();
    // Comes only after openSoundSettings has returned. A call that ran the starter itself would
    // sit in tryAcquire for 15 seconds and then fail the thread check.
    start->mayStart.release();
    QVERIFY(start->started.tryAcquire(1, 15000));
    QVERIFY(!start->onMainThread);
    QCOMPARE(start->command, QStringLiteral("pavucontrol --tab=3"));
}

void DesktopServicesTests::addressWithoutHandlerIsNotOpened()
{
    QTemporaryDir bin;
    // Success with no output is how xdg-mime answers when no application is set for a type.
    writeScript(bin.path(), QStringLiteral("xdg-mime"), "exit 0"); // knows no handler
    // PATH holds just the script's folder, so the machine's own xdg-mime is not found in its
    // place.
    ScopedEnvironment environment(bin.path(), QStringLiteral("GNOME"));
    QVERIFY(!m_workspace->openUrl(QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security"))));
}

void DesktopServicesTests::revealFileAsksTheFileManager()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    FileManager manager;
    // The object goes on the bus before the name, so whoever finds the name also finds the object
    // behind it.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                               QDBusConnection::ExportScriptableSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QVERIFY(m_workspace->revealFile(QStringLiteral("/tmp/some file.txt")));
    // The path arrives as an encoded URI: the space in "some file.txt" becomes %20.
    QCOMPARE(manager.shown, QStringList{QStringLiteral("file:///tmp/some%20file.txt")});
    // The name must not outlive this test, or later requests would look for a file manager that is
    // gone.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

void DesktopServicesTests::applicationIconComesFromItsEntry_data()
{
    // The entry's Icon; "PNG" stands for a picture file beside it, "FIFO"
    // for a pipe with no writer there, "LARGE" for a picture over the size
    // cap, "theme" for a name in a theme of the test's own.
    QTest::addColumn<QString>("icon");
    // Whether a picture comes back; the rows with false expect a null image, not a substitute.
    QTest::addColumn<bool>("found");
    QTest::newRow("picture file") << QStringLiteral("PNG") << true;
    QTest::newRow("theme name") << QStringLiteral("theme") << true;
    QTest::newRow("FIFO") << QStringLiteral("FIFO") << false;
    QTest::newRow("picture over the cap") << QStringLiteral("LARGE") << false;
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/player.png") << false;
    QTest::newRow("unknown theme name") << QStringLiteral("no-such-icon-anywhere") << false;
    QTest::newRow("no Icon") << QString() << false;
}

// Icons are read on workers: any file, from any thread, is safe to ask for.
void DesktopServicesTests::applicationIconComesFromItsEntry()
{
    QFETCH(QString, icon);
    QFETCH(bool, found);
    QTemporaryDir folder;
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    // A theme whose 32 pixel icon is green and whose 48 pixel one is blue.
    for (const char* size : {"32", "48"}) {
        // Both places take the same number: "32" gives Private/32x32/apps.
        const QString sized = QStringLiteral("Private/%1x%1/apps").arg(QLatin1String(size));
        QVERIFY(QDir(folder.path()).mkpath(sized));
        // The file is 48 pixels wide in either folder, so the size of the result says nothing
        // about its source. The colour tells which folder was used, and the 32 pixel answer needs
        // scaling.
        QImage drawn(48, 48, QImage::Format_ARGB32);
        drawn.fill(QLatin1String(size) == QLatin1String("32") ? Qt::green : Qt::blue);
        QVERIFY(drawn.save(folder.filePath(sized + QStringLiteral("/tessermoor-test-player.png"))));
    }
    QFile index(folder.filePath(QStringLiteral("Private/index.theme")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    // The 48 pixel folder is listed first on purpose of the check: a lookup that took the first
    // folder instead of the matching size would come back blue.
    index.write("[Icon Theme]\nName=Private\nDirectories=48x48/apps,32x32/apps\n\n"
                "[48x48/apps]\nSize=48\nType=Fixed\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
    index.close();
    if (icon == QLatin1String("PNG")) {
        icon = folder.filePath(QStringLiteral("player.png"));
        QVERIFY(picture.save(icon));
    } else if (icon == QLatin1String("FIFO")) {
        icon = folder.filePath(QStringLiteral("player.png"));
        // Opening a pipe for reading blocks until a writer comes, and none does here. Code that
        // opened it that way would never return, and the join below would hang. Its name ends in
        // .png, so the suffix gives no warning.
        QCOMPARE(::mkfifo(QFile::encodeName(icon).constData(), 0600), 0);
    } else if (icon == QLatin1String("LARGE")) {
        icon = folder.filePath(QStringLiteral("player.png"));
        QVERIFY(picture.save(icon));
        QFile padded(icon);
        QVERIFY(padded.open(QIODevice::Append));
        padded.write(QByteArray(2 * 1024 * 1024, '\0')); // after the PNG's end: still a picture
    } else if (icon == QLatin1String("theme")) {
        icon = QStringLiteral("tessermoor-test-player");
    }
    const QString entry = folder.filePath(QStringLiteral("player.desktop"));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Player\nExec=player\n");
    // An empty value leaves the Icon line out altogether, which is the "no Icon" row.
    if (!icon.isEmpty())
        file.write("Icon=" + icon.toUtf8() + "\n");
    file.close();

    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    // Set up before the first change, so the theme goes back even when a check below returns
    // early.
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(theme);
    });
    QIcon::setThemeSearchPaths({folder.path()});
    QIcon::setThemeName(QStringLiteral("Private"));
    const std::unique_ptr<Workspace> workspace = DesktopServices::workspace();
    QImage image;
    // Asks from a thread other than the main one, as real callers do. Joining at once makes it
    // fine to read the image afterwards without a lock.
    std::thread([&] { image = workspace->icon(entry, 32); }).join();
    QCOMPARE(!image.isNull(), found);
    if (found) {
        QCOMPARE(image.size(), QSize(32, 32));
        // The middle of the 32 by 32 picture, away from edges that scaling could blend.
        QCOMPARE(QColor(image.pixel(16, 16)), QColor(Qt::green));
    }
}

void DesktopServicesTests::primaryButtonFollowsThePointer()
{
    QWindow window;
    window.resize(100, 100);
    window.show();
    // The window has to be on screen before it is sent mouse events.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!m_buttons->primaryDown());
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(m_buttons->primaryDown());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(10, 10));
    // The state must also fall back on release, not just rise on a press.
    QVERIFY(!m_buttons->primaryDown());
}

void DesktopServicesTests::shellCommandReportsHowItEnded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("success") << "true" << 0 << "";
    QTest::newRow("failure, silent") << "exit 3" << 3 << "";
    // The expected line comes from the error output alone: "out" is ignored, " no such target "
    // loses its outer spaces, and "more" is a second line.
    QTest::newRow("failure with errors") << "echo out; echo ' no such target ' >&2; echo more >&2; exit 2" << 2
                                         << "no such target";
    // A shell ends with 127 when it cannot find a command. The wording differs between shells, so
    // "*" asks only that the message names the command.
    QTest::newRow("command not found") << "tessermoor-no-such-program-here" << 127 << "*";
}

void DesktopServicesTests::shellCommandReportsHowItEnded()
{
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QString, firstLine);
    const std::unique_ptr<ShellLauncher> launcher = DesktopServices::shellLauncher();
    // Empty until the callback has run, which sets "still running" apart from an exit status of 0.
    std::optional<ShellLauncher::Outcome> outcome;
    // True says that the shell was started, not that the command worked: the row with the unknown
    // command passes here too.
    QVERIFY(launcher->launch(command, [&outcome](const ShellLauncher::Outcome& ended) { outcome = ended; }));
    QTRY_VERIFY(outcome.has_value());
    QCOMPARE(outcome->exitStatus, status);
    if (firstLine == QLatin1String("*"))
        QVERIFY(outcome->firstErrorLine.contains(QLatin1String("tessermoor-no-such-program-here")));
    else
        QCOMPARE(outcome->firstErrorLine, firstLine);
}

void DesktopServicesTests::shellCommandRunsDetached()
{
    // The process id in the name keeps test runs at the same time from sharing a marker.
    const QString marker
        = QDir::temp().filePath(QStringLiteral("tessermoor-shell-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(marker);
    // The launcher is a temporary, destroyed at the end of this statement, so the command has to
    // finish without it.
    QVERIFY(DesktopServices::shellLauncher()->launch(QStringLiteral("sleep 1; printf ran > '%1'").arg(marker)));
    // Not waited for: the command is still sleeping when launch returns.
    QVERIFY(!QFile::exists(marker));
    const auto written = [&marker] {
        QFile file(marker);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The marker may be missing or still empty on early tries; printf adds no line break, so the
    // match is exact.
    QTRY_COMPARE(written(), QByteArray("ran"));
    QFile::remove(marker);
}

void DesktopServicesTests::fileIconsFallBackToAnInstalledTheme_data()
{
    QTest::addColumn<QString>("current"); // the theme the desktop names
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("chosen"); // empty: nothing changes
    const QStringList both{QStringLiteral("First"), QStringLiteral("Second")};
    // With both themes installed, the earlier name in the list given to apply() wins.
    QTest::newRow("none named") << QString() << both << QStringLiteral("First");
    QTest::newRow("hicolor, the first missing")
        << QStringLiteral("hicolor") << QStringList{QStringLiteral("Second")} << QStringLiteral("Second");
    // The named theme is installed and has the icon, so it stays although "First" is there as
    // well.
    QTest::newRow("the desktop names one") << QStringLiteral("Second") << both << QString();
    QTest::newRow("none installed") << QStringLiteral("hicolor") << QStringList() << QString();
}

void DesktopServicesTests::fileIconsFallBackToAnInstalledTheme()
{
    QFETCH(QString, current);
    QFETCH(QStringList, installed);
    QFETCH(QString, chosen);
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    // Three settings are restored here, because the fallback theme is changed as well as the name
    // and the search paths.
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(theme);
        QIcon::setFallbackThemeName(fallback);
    });
    // Each installed theme holds a file-type icon.
    QTemporaryDir icons;
    // With an empty list nothing is written, and the search folder stays without any theme.
    for (const QString& name : installed) {
        QDir(icons.path()).mkpath(name + QStringLiteral("/48x48/mimetypes"));
        QFile index(icons.filePath(name + QStringLiteral("/index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=" + name.toUtf8()
                    + "\nDirectories=48x48/mimetypes\n\n[48x48/mimetypes]\nSize=48\nType=Fixed\n");
        index.close();
        QImage picture(48, 48, QImage::Format_ARGB32);
        picture.fill(Qt::white);
        QVERIFY(picture.save(icons.filePath(name + QStringLiteral("/48x48/mimetypes/text-x-generic.png"))));
    }
    QIcon::setThemeSearchPaths({icons.path()});
    QIcon::setThemeName(current);
    // A known starting value, so the rows that expect no change can tell that the fallback was
    // left alone too.
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));

    QCOMPARE(IconThemeFallback::apply({QStringLiteral("First"), QStringLiteral("Second")}), chosen);
    if (chosen.isEmpty()) {
        QCOMPARE(QIcon::themeName(), current);
        QCOMPARE(QIcon::fallbackThemeName(), QStringLiteral("hicolor"));
    } else {
        // The choice is judged by its effect: the file-type icon can now be found, whichever
        // setting was changed.
        QVERIFY(!QIcon::fromTheme(QStringLiteral("text-x-generic")).isNull());
    }
}

// A tray shows StatusNotifierItems while a watcher with a host is on the
// bus; it says so each time that changes.
void DesktopServicesTests::trayFollowsTheWatcherAndItsHost()
{
    LinuxSystemTray tray;
    QSignalSpy changed(&tray, &SystemTray::changed);
    // The first question waits for nothing: the bus answers later.
    QVERIFY(!tray.available());
    QVERIFY(!tray.settled());
    QTRY_VERIFY(tray.settled());
    QVERIFY(!tray.available());
    // Drops signals from the first answer, so the counts below start at zero.
    changed.clear();
    // A watcher whose tray has not started yet is no tray.
    auto watcher = std::make_unique<StandInTrayWatcher>(QDBusConnection::sessionBus(), false);
    QVERIFY(watcher->isRegistered());
    // A second tray asks afresh while a watcher without a host is on the bus, and must also settle
    // on unavailable.
    LinuxSystemTray later;
    // Called for its side effect: the question to the bus starts here, and the result is not yet
    // of use.
    later.available();
    QTRY_VERIFY(later.settled());
    QVERIFY(!later.available());
    watcher->setHostRegistered(true);
    // The counts add up from here: 1 host on, 2 host off, 3 host on, 4 watcher gone. Reaching 1
    // here also means that the watcher's arrival without a host was not announced.
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(tray.available());
    watcher->setHostRegistered(false);
    QTRY_COMPARE(changed.size(), 2);
    QVERIFY(!tray.available());
    watcher->setHostRegistered(true);
    QTRY_COMPARE(changed.size(), 3);
    // The host is still registered at this point, so the watcher leaving the bus must be enough to
    // end the tray.
    watcher.reset();
    QTRY_COMPARE(changed.size(), 4);
    QVERIFY(!tray.available());
}

// The offscreen platform answers as X11 but has no X connection: the
// window states are left alone and the window shows as usual.
void DesktopServicesTests::windowStatesWithoutAnXConnection()
{
    QWindow window;
    // Tried both before and after show(), as the window may be handed over in either state.
    X11DesktopWindows().makeAccessory(window);
    window.show();
    X11DesktopWindows().makeAccessory(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

TESSERMOOR_TEST_MAIN(DesktopServicesTests)
#include "DesktopServicesTests.moc"
