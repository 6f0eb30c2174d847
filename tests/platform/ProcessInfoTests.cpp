/*
 * Matches running processes to desktop entries, with real child processes and entries written to
 * temporary folders. initTestCase points the data folders and the locale at fixed values and
 * writes the entries that the other tests expect, so changing one there can alter several results.
 * Children come from start(), which gives them a chosen environment and kills them when the handle
 * goes. The index test adds and removes entries while it runs and clears up after itself, so that
 * later tests see the first set again.
 */
#include "platform/linux/LinuxProcessInfo.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QScopeGuard>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Lets test columns carry an optional, so that "no entry" differs from an empty name.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The body lands inside the [Desktop Entry] group, after a comment line that a reader has to skip.
// Missing folders are made on the way, and an existing file is replaced.
void writeEntry(const QString& path, const QString& body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# made by the test\n[Desktop Entry]\nType=Application\n" + body.toUtf8());
}

} // namespace

class ProcessInfoTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Only the entries written here: none of the machine's.
        m_applications = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        qputenv("XDG_DATA_DIRS", QByteArray(m_folder.path().toLocal8Bit() + "/system"));
        // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed below for this
        // value to count.
        qputenv("LANG", "de_AT.UTF-8");
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        // To find "sleep" here, a reader must pass over env and its assignment, undo the quotes,
        // drop the folder and ignore the %u.
        writeEntry(m_applications + "/sleeper.desktop",
                   "Name=Sleeper\nName[de]=Schläfer\nExec=env LC_ALL=C \"/usr/bin/sleep\" %u\n");
        writeEntry(m_applications + "/script.desktop", "Name=Script\nExec=bash -c cat\n");
        // No test starts flat-launcher, so this entry can be found through its id alone.
        writeEntry(m_applications + "/org.example.Flat.desktop", "Name=Flat\nExec=flat-launcher\n");
        // Lies in a subfolder, which makes its id "tools-tail-viewer". Its Exec does not name
        // tail; the window class does, in capitals.
        writeEntry(m_applications + "/tools/tail-viewer.desktop",
                   "Name=Viewer\nName[de_AT]=Betrachter\nExec=viewer\nStartupWMClass=TAIL\nNoDisplay=true\n");
        // Has the same Exec as the sleeper entry, so a lookup that overlooked Hidden=true could
        // return this one.
        writeEntry(m_folder.path() + "/system/applications/hidden.desktop", "Name=Hidden\nExec=sleep\nHidden=true\n");
        // Outside both data folders: the index does not hold it, and a process gets here only by a
        // hint with the full path.
        writeEntry(m_folder.path() + "/elsewhere/hinted.desktop", "Name=Hinted\nExec=hinted\n");
        m_pipe = m_folder.path() + "/pipe.desktop";
        // Nothing ever writes to this pipe, so a reader that opened it and waited would hang.
        QCOMPARE(mkfifo(QFile::encodeName(m_pipe).constData(), 0600), 0);
        QFile notAnEntry(m_folder.path() + "/plain.desktop");
        QVERIFY(notAnEntry.open(QIODevice::WriteOnly));
        // Lacks the [Desktop Entry] header, so its Name must not count.
        notAnEntry.write("Name=Nothing\n");
    }

    void procFacts()
    {
        LinuxProcessInfo info;
        QCOMPARE(info.ownPid(), getpid());
        QCOMPARE(info.executablePath(getpid()), QCoreApplication::applicationFilePath());
        QCOMPARE(info.parentPid(getpid()), std::optional<pid_t>(getppid()));
        QCOMPARE(info.responsiblePid(getpid()), std::nullopt);
        QCOMPARE(info.executablePath(0), QString());
        // Far above the highest process id that Linux gives out, so there is surely no such
        // process.
        QCOMPARE(info.executablePath(999999999), QString());
        QCOMPARE(info.parentPid(999999999), std::nullopt);
        QCOMPARE(info.runningApplication(999999999), std::nullopt);
        QCOMPARE(info.systemPrefixes(), (QStringList{"/usr/libexec/", "/usr/lib/systemd/"}));
        QCOMPARE(info.bundleExtension(), QString());

        const auto child = start("sleep", {});
        QCOMPARE(info.parentPid(pid_t(child->processId())), std::optional<pid_t>(getpid()));
        QCOMPARE(QFileInfo(info.executablePath(pid_t(child->processId()))).fileName(), QStringLiteral("sleep"));
    }

    // Which desktop entry a running process belongs to, by its environment and executable.
    void runningApplication_data()
    {
        // An entry is given relative to the applications folder, or as a full path when it lies
        // elsewhere. The policy is 1 for the entry with NoDisplay and 0 otherwise.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<std::optional<QString>>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("policy");
        using Entry = std::optional<QString>;
        const QString hinted = m_folder.path() + "/elsewhere/hinted.desktop";
        QTest::newRow("Exec names the executable")
            << "sleep" << QStringList() << Entry("sleeper.desktop") << "Schläfer" << 0;
        // The hint wins over the Exec match, which would have given the sleeper entry.
        QTest::newRow("GIO launch hint") << "sleep" << QStringList{"GIO_LAUNCHED_DESKTOP_FILE=" + hinted}
                                         << Entry(hinted) << "Hinted" << 0;
        // The variables are inherited by children, so a hint made out to process 1 is not about
        // this one, and the Exec match decides.
        QTest::newRow("GIO hint of another process")
            << "sleep" << QStringList{"GIO_LAUNCHED_DESKTOP_FILE=" + hinted, "GIO_LAUNCHED_DESKTOP_FILE_PID=1"}
            << Entry("sleeper.desktop") << "Schläfer" << 0;
        QTest::newRow("BAMF hint") << "sleep" << QStringList{"BAMF_DESKTOP_FILE_HINT=" + hinted} << Entry(hinted)
                                   << "Hinted" << 0;
        // A hint that leads nowhere is passed over, and the search goes on with the executable.
        QTest::newRow("hint to a missing file") << "sleep" << QStringList{"BAMF_DESKTOP_FILE_HINT=/nonexistent"}
                                                << Entry("sleeper.desktop") << "Schläfer" << 0;
        QTest::newRow("hint to a pipe") << "sleep" << QStringList{"BAMF_DESKTOP_FILE_HINT=" + m_pipe}
                                        << Entry("sleeper.desktop") << "Schläfer" << 0;
        QTest::newRow("Flatpak id") << "sleep" << QStringList{"FLATPAK_ID=org.example.Flat"}
                                    << Entry("org.example.Flat.desktop") << "Flat" << 0;
        // "tail" matches StartupWMClass=TAIL whatever the case, and the name comes from
        // Name[de_AT].
        QTest::newRow("StartupWMClass, no display")
            << "tail" << QStringList() << Entry("tools/tail-viewer.desktop") << "Betrachter" << 1;
        QTest::newRow("no entry") << "cat" << QStringList() << Entry() << "" << 0;
        // The script entry runs bash, but if that counted, every shell would pass for that
        // application.
        QTest::newRow("shell entries name no process") << "bash" << QStringList() << Entry() << "" << 0;
    }

    void runningApplication()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, environment);
        QFETCH(std::optional<QString>, entry);
        QFETCH(QString, name);
        QFETCH(int, policy);
        const auto child = start(program, environment);
        LinuxProcessInfo info;
        const auto app = info.runningApplication(pid_t(child->processId()));
        QCOMPARE(app.has_value(), entry.has_value());
        if (!entry)
            return;
        // Rebuilds the full path: "sleeper.desktop" is put under the applications folder, while a
        // hinted path stays as it is.
        const QString path = entry->startsWith('/') ? *entry : m_applications + "/" + *entry;
        QCOMPARE(app->bundlePath.value_or(QString()), path);
        QCOMPARE(app->localizedName, std::optional<QString>(name));
        QCOMPARE(app->activationPolicy, policy);
    }

    void bundle()
    {
        LinuxProcessInfo info;
        const auto nested = info.bundle(m_applications + "/tools/tail-viewer.desktop");
        QVERIFY(nested);
        // The folder below applications becomes part of the id, with a dash for the slash.
        QCOMPARE(nested->identifier, std::optional<QString>("tools-tail-viewer"));
        QCOMPARE(nested->localizedDisplayName, std::optional<QString>("Betrachter"));
        // displayName keeps the plain Name, while localizedDisplayName follows the locale.
        QCOMPARE(nested->displayName, std::optional<QString>("Viewer"));
        QCOMPARE(info.bundle(m_folder.path() + "/elsewhere/hinted.desktop")->identifier,
                 std::optional<QString>("hinted"));
        QCOMPARE(info.bundle(m_folder.path() + "/plain.desktop"), std::nullopt);
        QCOMPARE(info.bundle(m_folder.path() + "/system/applications/hidden.desktop"), std::nullopt);
        QCOMPARE(info.bundle(m_folder.path() + "/missing.desktop"), std::nullopt);
        QCOMPARE(info.displayName("/usr/share/applications/radio.desktop"), QStringLiteral("radio"));
    }

    // The entries are indexed once; a lookup reads no folder, and a change in
    // a folder (a new entry, one in a subfolder, one removed, a folder made)
    // builds the index again.
    void indexFollowsTheFolders()
    {
        DesktopEntries entries;
        QCOMPARE(entries.byExecutable("/usr/bin/sleep")->id, QStringLiteral("sleeper"));
        // Found through the window class, again without regard to case.
        QCOMPARE(entries.byExecutable("/usr/bin/TAIL")->id, QStringLiteral("tools-tail-viewer"));
        QCOMPARE(entries.byExecutable("/usr/bin/bash"), std::nullopt); // a launcher names no application
        QCOMPARE(entries.byID("hidden"), std::nullopt);
        // From here on, a changed count means that the index was built again.
        const int built = entries.builds();
        // Names that are not found must not set off a new build, however often they are asked for.
        for (int i = 0; i < 20; ++i)
            QVERIFY(!entries.byExecutable("/opt/later/bin/later-player") && !entries.byID("tools-more"));
        // Gives a late change notice the chance to arrive before the count is compared.
        QCoreApplication::processEvents();
        QCOMPARE(entries.builds(), built);

        // Also runs when a check fails, so that the added entries do not reach the tests that
        // follow.
        const auto cleanUp = qScopeGuard([this] {
            QFile::remove(m_applications + "/later.desktop");
            QFile::remove(m_applications + "/tools/more.desktop");
            QDir(m_folder.path() + "/system/applications/extra").removeRecursively();
        });
        writeEntry(m_applications + "/later.desktop", "Name=Later\nExec=/opt/later/bin/later-player %U\n");
        // The Exec line says /opt/later/bin and the question /usr/lib: the file name decides, not
        // the folder. The retry lets the event loop deliver the change.
        QTRY_VERIFY(entries.byExecutable("/usr/lib/later-player"));
        QCOMPARE(entries.byExecutable("/usr/lib/later-player")->id, QStringLiteral("later"));
        writeEntry(m_applications + "/tools/more.desktop", "Name=More\nExec=more-tools\n");
        QTRY_VERIFY(entries.byID("tools-more"));
        // The folder "extra" is new as well, so the index has to notice both it and the file
        // inside.
        writeEntry(m_folder.path() + "/system/applications/extra/deep.desktop", "Name=Deep\nExec=deep\n");
        QTRY_VERIFY(entries.byID("extra-deep"));
        QFile::remove(m_applications + "/later.desktop");
        QTRY_VERIFY(!entries.byID("later"));
        QCOMPARE(entries.byExecutable("/usr/lib/later-player"), std::nullopt);
        QCOMPARE(entries.byExecutable("/usr/bin/sleep")->id, QStringLiteral("sleeper"));
    }

    // Which localized Name an entry shows, by the message locale.
    void localizedName_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("language and country") << QByteArray("sr_RS.UTF-8") << "Country";
        // There is no Name[sr_ME], so the country is dropped and Name[sr] is used.
        QTest::newRow("language") << QByteArray("sr_ME.UTF-8") << "Cyrillic";
        // The encoding is left out of the comparison. Without a name for sr_ME@latin, the modifier
        // counts next, which gives Name[sr@latin].
        QTest::newRow("language and modifier") << QByteArray("sr_ME.UTF-8@latin") << "Latin";
        QTest::newRow("country and modifier") << QByteArray("sr_RS@latin") << "Country Latin";
        QTest::newRow("C locale") << QByteArray("C.UTF-8") << "Plain";
    }

    void localizedName()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, name);
        const QString path = m_folder.path() + "/serbian.desktop";
        writeEntry(path,
                   "Name=Plain\nName[sr]=Cyrillic\nName[sr@latin]=Latin\nName[sr_RS]=Country\n"
                   "Name[sr_RS@latin]=Country Latin\n");
        const QByteArray before = qgetenv("LANG");
        // Set only around the read, which takes the locale from the environment at that moment;
        // the other tests rely on the German value.
        qputenv("LANG", locale);
        const auto entry = DesktopEntry::read(path, "serbian");
        qputenv("LANG", before);
        QVERIFY(entry);
        QCOMPARE(entry->name, QStringLiteral("Plain"));
        QCOMPARE(entry->localizedName, name);
    }

    void scopeApplicationID_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<QString>>("id");
        using Id = std::optional<QString>;
        const QString slice = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
        // From "app-gnome-org.example.Player-4711.scope" the prefix, the launcher and the final
        // number are taken away.
        QTest::newRow("launcher and pid")
            << slice + "app-gnome-org.example.Player-4711.scope" << Id("org.example.Player");
        QTest::newRow("no launcher") << slice + "app-org.example.Player-5f3a9c.scope" << Id("org.example.Player");
        // systemd writes a dash inside a name as \x2d, which tells it from the dashes that part
        // the fields.
        QTest::newRow("escaped dash") << slice + "app-gnome-my\\x2dplayer-12.scope" << Id("my-player");
        // A service has its changing part after the @ instead of after a last dash.
        QTest::newRow("service") << slice + "app-org.example.Player@b0c1.service" << Id("org.example.Player");
        // The shape fits, but the id counts only if the given function knows it.
        QTest::newRow("unknown id") << slice + "app-gnome-unknown-12.scope" << Id();
        QTest::newRow("not an app") << slice + "session-3.scope" << Id();
    }

    void scopeApplicationID()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<QString>, id);
        const QStringList known = {"org.example.Player", "my-player"};
        QCOMPARE(LinuxProcessInfo::scopeApplicationID(line, [&](const QString& c) { return known.contains(c); }), id);
    }

private:
    // A child that lives until the test ends.
    std::unique_ptr<QProcess, void (*)(QProcess*)> start(const QString& program, const QStringList& environment)
    {
        // The deleter waits after the kill, so the child is gone and collected before its QProcess
        // is deleted.
        std::unique_ptr<QProcess, void (*)(QProcess*)> process(new QProcess, [](QProcess* p) {
            p->kill();
            p->waitForFinished();
            delete p;
        });
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString& item : environment)
            variables.insert(item.section('=', 0, 0), item.section('=', 1));
        process->setProcessEnvironment(variables);
        // "cat" needs no entry: without arguments it waits for input. The "true" after bash's
        // sleep keeps bash from replacing itself with sleep, which would change the executable
        // under test.
        static const QHash<QString, QStringList> arguments
            = {{"sleep", {"30"}}, {"bash", {"-c", "sleep 30; true"}}, {"tail", {"-f", "/dev/null"}}};
        process->start(program, arguments.value(program));
        process->waitForStarted();
        // The kernel shows a new program's environment only once exec has set it up.
        QFile environ("/proc/" + QString::number(process->processId()) + "/environ");
        // Tries for up to 2000 * 5 ms = 10 seconds and stops as soon as the environment has
        // content, or at once if the file cannot be opened.
        for (int attempt = 0; attempt < 2000 && environ.open(QIODevice::ReadOnly) && environ.readAll().isEmpty();
             ++attempt) {
            environ.close();
            QThread::msleep(5);
        }
        return process;
    }

    // Removed with all its contents when the test object goes.
    QTemporaryDir m_folder;
    QString m_applications;
    QString m_pipe;
};

TESSERMOOR_TEST_MAIN(ProcessInfoTests)
#include "ProcessInfoTests.moc"
