/*
 * Feeds the process catalog a made-up process table and made-up audio streams, then checks which
 * application each stream is credited to, which processes are left out, how streams of one owner
 * are merged and how the result prints as text. The ownership and merging tests share one table of
 * processes; an ownership row picks a pid from it, gives that pid a single stream and states the
 * expected result. Every test builds its own fakes, so nothing carries over between rows.
 * Snapshots are reduced to a comparable form first, which leaves out the details of each stream.
 */
#include "Audio/ProcessCatalog.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeProcessInfo.h"
#include "support/TestMain.h"

// QTest columns store their values by metatype, so the optional icon path has to be known as one.
// The macro must stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// What a test compares of an application: the streams by index.
struct Listed {
    QString id;
    QString name;
    std::optional<QString> iconPath;
    std::vector<StreamIndex> streams;
    bool isPlaying = false;
    // Compares the stream vectors element by element, so two results with the same streams in a
    // different order are unequal.
    bool operator==(const Listed&) const = default;
};

// Keeps only the index of each stream; a change to the other stream fields does not touch the
// expectations below.
Listed listed(const DiscoveredApp& app)
{
    std::vector<StreamIndex> streams;
    for (const AudioStream& stream : app.streams)
        streams.push_back(stream.index);
    return {app.id, app.name, app.iconPath, streams, app.isPlaying};
}

// Builds the input for the text dump by hand, without a snapshot. Each stream takes the playing
// flag of the whole application.
DiscoveredApp discovered(const QString& id, const QString& name, std::optional<QString> icon,
                         std::vector<StreamIndex> streams, bool playing)
{
    DiscoveredApp app{id, name, std::move(icon), {}, playing};
    for (StreamIndex stream : streams)
        app.streams.push_back(AudioStream{stream, 0, {}, {}, playing, 1.0f, false});
    return app;
}

// A desktop of made-up processes; each test row classifies one of them.
void buildWorld(FakeProcessInfo& info)
{
    // A plain application and one with a nested application in its bundle.
    info.paths[200] = "/Applications/Player.app/Contents/MacOS/Player";
    info.addApplication(200, "/Applications/Player.app", "com.example.player", "Player");
    // Differs from the plain name "Player" on purpose of the lookup order: the first row expects
    // "Lecteur", so the localized name has to win.
    info.bundles["/Applications/Player.app"].localizedDisplayName = "Lecteur";
    info.paths[201] = "/Applications/Suite.app/Contents/Apps/Editor.app/Contents/MacOS/Editor";
    info.addApplication(201, "/Applications/Suite.app/Contents/Apps/Editor.app", "com.example.editor", "Editor");
    // The suite exists only as a bundle, not as a running application. It can be reached from pid
    // 201 only through the path of the editor nested inside it.
    info.bundles["/Applications/Suite.app"] = BundleInfo{"com.example.suite", std::nullopt, std::nullopt, "Suite"};
    // An application in a system location.
    info.paths[202] = "/Library/Utility.app/Contents/MacOS/Utility";
    info.addApplication(202, "/Library/Utility.app", "com.example.utility", "Utility");
    // A helper whose responsible process is the browser.
    info.paths[203] = "/Applications/Browser.app/Contents/Frameworks/Browser Helper.app/Contents/MacOS/Browser Helper";
    info.responsible[203] = 210;
    info.addApplication(210, "/Applications/Browser.app", "com.example.browser", "Browser");
    // Helpers found by walking up their parents.
    info.paths[204] = "/opt/chat/ChatRenderer";
    // The walk goes 204 → 205 → 206. Pid 205 has a parent but no path and no application, so an
    // unknown process in between must not end the search.
    info.parents[204] = 205;
    info.parents[205] = 206;
    info.addApplication(206, "/Applications/Chat.app", "com.example.chat", "Chat");
    info.paths[207] = "/Applications/Tool.app/Contents/MacOS/tool-helper";
    info.parents[207] = 208;
    // The trailing 1 makes this what the rows call an accessory application. Such a parent takes
    // in 207, whose executable lies inside Tool.app, but not 209, which lies in /opt/other.
    info.addApplication(208, "/Applications/Tool.app", "com.example.tool", "Tool", 1);
    info.paths[209] = "/opt/other/helper";
    info.parents[209] = 208;
    info.paths[220] = "/opt/loop/helper";
    // 220 and 221 are each other's parent, so a walk without a limit or a memory of visited pids
    // would never return.
    info.parents[220] = 221;
    info.parents[221] = 220;
    // A chain 229 → 230 → … → 238 where only 238 is an application.
    for (pid_t pid = 229; pid < 238; ++pid) {
        info.paths[pid] = "/opt/deep/helper";
        // From 230 it takes 8 steps to reach 238, from 229 it takes 9. The two rows using these
        // pids pin the limit from both sides.
        info.parents[pid] = pid + 1;
    }
    info.addApplication(238, "/Applications/Deep.app", "com.example.deep", "Deep");
    // Neither application nor helper.
    info.paths[260] = "/usr/bin/paplay";
    info.paths[262] = "/opt/a/worker";
    // The parent is the chat application, yet nothing in the path marks this process as a helper.
    // Only the audio bundle id given by one of its two rows does.
    info.parents[262] = 206;
    // Bundles that cannot be opened.
    info.paths[263] = "/Applications/Bare.app/Contents/MacOS/Bare";
    // Entered directly, without a matching entry in the bundles, so the catalog has only the
    // bundle path and the running application's own name to go by.
    info.applications[263] = RunningApplication{"/Applications/Bare.app", "Bare Local", 0};
    info.paths[264] = "/Applications/Nameless.app/Contents/MacOS/Nameless";
    info.applications[264] = RunningApplication{"/Applications/Nameless.app", std::nullopt, 0};
    // An application whose executable lives elsewhere than its bundle (a desktop file).
    info.paths[265] = "/usr/bin/radio";
    // The desktop file cannot be derived from /usr/bin/radio; it is known only through the
    // application entry.
    info.addApplication(265, "/usr/share/applications/radio.desktop", "radio", "Radio");
}

} // namespace

class ProcessCatalogTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before the slot of the same name without "_data" and runs that slot once
    // per row. The first four columns are input, the last three are the expected application.
    void owner_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("audioBundleID");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("iconPath");
        const QString app = "app";
        const QStringList mac = {"/System/", "/usr/", "/Library/"};
        const QStringList linux = {"/usr/libexec/", "/usr/lib/systemd/"};
        using Path = std::optional<QString>;
        // Row values must have exactly the type of their column, hence the explicit Path around
        // each icon; only string literals are taken as QString.
        QTest::newRow("direct application, localized name") << 200 << "" << app << mac << "com.example.player"
                                                            << "Lecteur" << Path("/Applications/Player.app");
        QTest::newRow("nested bundle: outermost wins") << 201 << "" << app << mac << "com.example.suite"
                                                       << "Suite" << Path("/Applications/Suite.app");
        QTest::newRow("no bundle extension: the bundle itself")
            << 201 << ""
            << "" << mac << "com.example.editor"
            << "Editor" << Path("/Applications/Suite.app/Contents/Apps/Editor.app");
        // "/Library/Utility.app" starts with the prefix "/Library/", so the bundle supplies
        // neither id nor icon. The id falls back to the executable's path and the name to its last
        // part.
        QTest::newRow("system location skipped")
            << 202 << "" << app << mac << "path:/Library/Utility.app/Contents/MacOS/Utility"
            << "Utility" << Path();
        QTest::newRow("helper through responsible pid") << 203 << "" << app << mac << "com.example.browser"
                                                        << "Browser" << Path("/Applications/Browser.app");
        QTest::newRow("helper through parent walk") << 204 << "" << app << mac << "com.example.chat"
                                                    << "Chat" << Path("/Applications/Chat.app");
        QTest::newRow("helper under accessory parent's bundle") << 207 << "" << app << mac << "com.example.tool"
                                                                << "Tool" << Path("/Applications/Tool.app");
        QTest::newRow("helper outside accessory parent's bundle") << 209 << "" << app << mac << "path:/opt/other/helper"
                                                                  << "helper" << Path();
        QTest::newRow("parent loop") << 220 << "" << app << mac << "path:/opt/loop/helper"
                                     << "helper" << Path();
        QTest::newRow("application 8 steps up") << 230 << "" << app << mac << "com.example.deep"
                                                << "Deep" << Path("/Applications/Deep.app");
        QTest::newRow("application 9 steps up") << 229 << "" << app << mac << "path:/opt/deep/helper"
                                                << "helper" << Path();
        QTest::newRow("helper by audio bundle id")
            << 262 << "com.example.WebKit.GPU" << app << mac << "com.example.chat"
            << "Chat" << Path("/Applications/Chat.app");
        QTest::newRow("not a helper") << 262 << "" << app << mac << "path:/opt/a/worker"
                                      << "worker" << Path();
        QTest::newRow("path fallback") << 260 << "" << app << mac << "path:/usr/bin/paplay"
                                       << "paplay" << Path();
        // Pid 261 is absent from the table, which leaves nothing but the number to build the id
        // and name from.
        QTest::newRow("pid fallback") << 261 << "" << app << mac << "pid:261"
                                      << "Process 261" << Path();
        // The id is built from the path of the bundle, not from that of the executable inside it.
        QTest::newRow("bundle without identifier") << 263 << "" << app << mac << "path:/Applications/Bare.app"
                                                   << "Bare Local" << Path("/Applications/Bare.app");
        // With no name from the bundle or the application, the bundle's file name without its
        // extension is used.
        QTest::newRow("bundle without any name") << 264 << "" << app << mac << "path:/Applications/Nameless.app"
                                                 << "Nameless" << Path("/Applications/Nameless.app");
        QTest::newRow("desktop entry on Linux") << 265 << ""
                                                << "" << linux << "radio"
                                                << "Radio" << Path("/usr/share/applications/radio.desktop");
        // Same process as the row above with other prefixes: the desktop file lies under "/usr/",
        // which is in this list, but under neither "/usr/libexec/" nor "/usr/lib/systemd/".
        QTest::newRow("desktop entry in a system location") << 265 << ""
                                                            << "" << mac << "path:/usr/bin/radio"
                                                            << "radio" << Path();
    }

    void owner()
    {
        QFETCH(int, pid);
        QFETCH(QString, audioBundleID);
        QFETCH(QString, extension);
        QFETCH(QStringList, prefixes);
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, iconPath);
        FakeProcessInfo info;
        buildWorld(info);
        // The shared table leaves these two settings alone, so they must come from the row before
        // the snapshot is taken.
        info.extension = extension;
        info.prefixes = prefixes;
        FakeAudioHardware hardware;
        hardware.addStream(300, pid, true, audioBundleID);
        const auto apps = ProcessCatalog::snapshot(hardware, info);
        // A failed comparison returns from the test, which keeps the next line from indexing an
        // empty vector.
        QCOMPARE(apps.size(), size_t(1));
        QVERIFY(listed(apps[0]) == (Listed{id, name, iconPath, {300}, true}));
    }

    void skipped_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<std::optional<QString>>("ownBundleID");
        QTest::addColumn<bool>("listed");
        using Id = std::optional<QString>;
        QTest::newRow("ordinary") << 500 << "/usr/bin/paplay" << Id() << true;
        QTest::newRow("own process") << 99 << "/usr/bin/paplay" << Id() << false;
        QTest::newRow("pid 1") << 1 << "/usr/bin/paplay" << Id() << false;
        QTest::newRow("pid 0") << 0 << "/usr/bin/paplay" << Id() << false;
        QTest::newRow("audio daemon") << 500 << "/usr/sbin/coreaudiod" << Id() << false;
        QTest::newRow("bluetooth daemon") << 500 << "/usr/sbin/bluetoothaudiod" << Id() << false;
        QTest::newRow("named like the program") << 500 << "/opt/Tessermoor" << Id() << false;
        // "path:/opt/mine" is the id a process without a bundle gets from its path. The own id is
        // therefore compared with the resulting owner id, fallback ids included.
        QTest::newRow("own bundle id") << 500 << "/opt/mine" << Id("path:/opt/mine") << false;
        QTest::newRow("other bundle id") << 500 << "/opt/mine" << Id("app.tessermoor") << true;
    }

    void skipped()
    {
        QFETCH(int, pid);
        QFETCH(QString, executable);
        QFETCH(std::optional<QString>, ownBundleID);
        // Hides the function of the same name inside this slot, which is why only the number of
        // applications is compared.
        QFETCH(bool, listed);
        FakeProcessInfo info;
        info.paths[pid] = executable;
        info.ownBundleID = ownBundleID;
        FakeAudioHardware hardware;
        hardware.addStream(300, pid, true);
        QCOMPARE(ProcessCatalog::snapshot(hardware, info).size(), size_t(listed ? 1 : 0));
    }

    void coreAudioDaemonIdSkipped()
    {
        FakeProcessInfo info;
        // The path does not name the daemon, so only the bundle id can get this process skipped.
        info.paths[500] = "/opt/daemon/audio";
        info.addApplication(500, "/opt/Daemon.app", "com.apple.audio.coreaudiod", "Audio");
        FakeAudioHardware hardware;
        hardware.addStream(300, 500, true);
        QVERIFY(ProcessCatalog::snapshot(hardware, info).empty());
    }

    void merging()
    {
        FakeProcessInfo info;
        buildWorld(info);
        FakeAudioHardware hardware;
        // The browser and its helper.
        hardware.addStream(410, 210, false);
        // This one playing stream marks the whole browser entry as playing. The indexes arrive as
        // 410, 402, 405 and are expected in ascending order.
        hardware.addStream(402, 203, true);
        hardware.addStream(405, 210, false);
        hardware.addStream(420, 260, false);
        hardware.addStream(421, 260, false);
        // One owner id reached first without a bundle, then through it: the
        // first name stays, the icon comes from the bundle.
        info.paths[270] = "/Applications/Bare.app";
        hardware.addStream(430, 270, false);
        hardware.addStream(431, 263, false);
        auto apps = ProcessCatalog::snapshot(hardware, info);
        // Fixes the order for the checks below, whatever order the snapshot has: "com…" comes
        // before "path:/A…", and that before "path:/u…".
        std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        QCOMPARE(apps.size(), size_t(3));
        QVERIFY(listed(apps[0])
                == (Listed{"com.example.browser", "Browser", "/Applications/Browser.app", {402, 405, 410}, true}));
        QVERIFY(listed(apps[1])
                == (Listed{"path:/Applications/Bare.app", "Bare.app", "/Applications/Bare.app", {430, 431}, false}));
        QVERIFY(listed(apps[2]) == (Listed{"path:/usr/bin/paplay", "paplay", std::nullopt, {420, 421}, false}));
    }

    void dumpLines()
    {
        const std::vector<DiscoveredApp> apps = {
            discovered("com.example.player", "Player", "/Applications/Player.app", {86, 112}, true),
            discovered("pid:77", "Process 77", std::nullopt, {5}, false),
        };
        QCOMPARE(ProcessCatalog::dumpLines(apps),
                 QStringLiteral("PLAY\tPlayer\tcom.example.player\tstreams=[86, 112]\n"
                                "idle\tProcess 77\tpid:77\tstreams=[5]\n"));
        // No applications give no text at all, not even a line break. The comparison treats null
        // and empty strings as equal.
        QCOMPARE(ProcessCatalog::dumpLines({}), QString());
    }
};

TESSERMOOR_TEST_MAIN(ProcessCatalogTests)
#include "ProcessCatalogTests.moc"
