/*
 * Checks PluginStore on real files in its plugin folder, with fakes standing in for the workspace
 * and the shell. A test writes JSON files, reloads the store and compares the plugins, the list of
 * unreadable files, the model's row changes or the log. Other tests parse a plugin straight from
 * JSON and run it, then look at which fake or signal was reached. The folder and the preferences
 * file are shared by the tests and wiped before each run, so a store has to be made after that.
 */
#include "Foundation/Logging.h"
#include "Foundation/Preferences.h"
#include "Plugins/PluginStore.h"
#include "support/FakeShellLauncher.h"
#include "support/FakeWorkspace.h"
#include "support/LogCapture.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QSignalSpy>

namespace {

QString folderFile(const QString& name)
{
    return PluginStore::folderPath() + QLatin1Char('/') + name;
}

// Makes the folder first, since init removes it, and replaces a file of the same name, which is
// how tests break, mend or edit a plugin. The file is closed on return, so a reload right after
// sees all of it.
void writeFile(const QString& name, const QByteArray& contents)
{
    QDir().mkpath(PluginStore::folderPath());
    QFile file(folderFile(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Gives empty bytes for an empty file and also for one that cannot be opened. The check that
// ".seeded" is empty therefore leans on the folder listing before it, which shows that the file
// exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The texts go in without escaping, so they must not contain quotes or backslashes. The default
// action, "expand", needs no further field to be run.
QByteArray pluginJson(const QString& name, const QString& action = QStringLiteral("expand"))
{
    return QStringLiteral(R"({"name":"%1","symbol":"star","action":"%2"})").arg(name, action).toUtf8();
}

QStringList names(const PluginStore& store)
{
    QStringList list;
    for (const TessermoorPlugin& plugin : store.plugins())
        list << plugin.name;
    return list;
}

// A store on fakes.
struct Fixture {
    Fixture()
        : preferences(Preferences::defaultFilePath())
        , store({&workspace, &shell, &preferences})
    {}

    // The store gets pointers to the three members above it. Declared last, it is built after them
    // and destroyed before them.
    Preferences preferences;
    FakeWorkspace workspace;
    FakeShellLauncher shell;
    PluginStore store;
};

} // namespace

class PluginStoreTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row. Without it the ".seeded" marker or a site
    // preference left by one test would change what the next one finds.
    void init()
    {
        QDir(PluginStore::folderPath()).removeRecursively();
        QFile::remove(Preferences::defaultFilePath());
    }

    void examplesAreSeededOnce()
    {
        Fixture fixture;
        fixture.store.ensureSamples();
        const QStringList seeded{".seeded", "mute-all-apps.json", "open-files-tray.json", "tessermoor-site.json"};
        // Dot files are listed too, so the marker is checked along with the three examples.
        QCOMPARE(QDir(PluginStore::folderPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name), seeded);
        QCOMPARE(readFile(folderFile("tessermoor-site.json")),
                 QByteArray("{\"name\":\"Tessermoor "
                            "site\",\"symbol\":\"safari\",\"action\":\"url\",\"url\":\"https://tessermoor.app\"}"));
        QCOMPARE(readFile(folderFile("mute-all-apps.json")),
                 QByteArray(R"({"name":"Mute all apps","symbol":"speaker.slash","action":"muteAll"})"));
        QCOMPARE(readFile(folderFile(".seeded")), QByteArray());
        fixture.store.reload();
        QCOMPARE(names(fixture.store), QStringList({"Mute all apps", "Open Files tray", "Tessermoor site"}));
        QCOMPARE(fixture.store.plugins()[1].module, std::optional<QString>("files"));

        // A deleted example stays deleted while the marker is there...
        QVERIFY(QFile::remove(folderFile("open-files-tray.json")));
        // Stands for an example the user has edited. With the marker in place, seeding must leave
        // the edit alone as well as the deletion.
        writeFile("mute-all-apps.json", pluginJson("Quiet please", "muteAll"));
        fixture.store.ensureSamples();
        QVERIFY(!QFile::exists(folderFile("open-files-tray.json")));
        QCOMPARE(readFile(folderFile("mute-all-apps.json")), pluginJson("Quiet please", "muteAll"));

        // ...and without the marker all three are written again.
        QVERIFY(QFile::remove(folderFile(".seeded")));
        fixture.store.ensureSamples();
        QCOMPARE(QDir(PluginStore::folderPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name), seeded);
        // Seeding without the marker does not spare existing files: the edited "Quiet please" is
        // replaced by the original example.
        QCOMPARE(readFile(folderFile("mute-all-apps.json")),
                 QByteArray(R"({"name":"Mute all apps","symbol":"speaker.slash","action":"muteAll"})"));
    }

    void siteExampleFollowsThePreference()
    {
        Fixture fixture;
        // Set before seeding, because the address is written into the example file at that moment.
        // "Tessermoor site" sorts last of the three examples, so it is the one at the back.
        fixture.preferences.setValue(PluginStore::siteKey, QStringLiteral("https://example.org/tm"));
        fixture.store.ensureSamples();
        fixture.store.reload();
        QCOMPARE(fixture.store.plugins().back().url, std::optional<QString>("https://example.org/tm"));
    }

    void reloadKeepsGoodJsonFilesSorted_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unreadable"); // "file: reason", in file name order
        // "notes.txt" and ".json" are passed over without being reported: a file that is not taken
        // for a plugin is not an unreadable one. A bare ".json" has no name before its extension.
        QTest::newRow("extension in any case") << QVariantMap{{"Readme.JSON", pluginJson("Readme")},
                                                              {"notes.txt", pluginJson("Notes")},
                                                              {".json", pluginJson("Dot file")}}
                                               << QStringList{"Readme"} << QStringList{};
        QTest::newRow("unknown action skipped")
            << QVariantMap{{"a.json", pluginJson("Launcher", "launch")}, {"b.json", pluginJson("Kept")}}
            << QStringList{"Kept"} << QStringList{"a.json: unknown action \"launch\""};
        // Six of the seven files are refused, each with its own reason. "nullurl.json" is kept: a
        // null url counts as absent and the unknown key "x" is ignored, while a url of 5 is an
        // error. The text {"name": is 8 characters long, so the parser gives up at character 8,
        // its end.
        QTest::newRow("bad files skipped")
            << QVariantMap{{"broken.json", QByteArray("{\"name\":")},
                           {"array.json", QByteArray("[]")},
                           {"nosymbol.json", QByteArray(R"({"name":"N","action":"expand"})")},
                           {"numberurl.json", QByteArray(R"({"name":"U","symbol":"s","action":"url","url":5})")},
                           {"nullurl.json",
                            QByteArray(R"({"name":"Null url","symbol":"s","action":"url","url":null,"x":1})")},
                           {"noaction.json", QByteArray(R"({"name":"N","symbol":"s"})")},
                           {"noname.json", QByteArray(R"({"symbol":"s","action":"expand"})")}}
            << QStringList{"Null url"}
            << QStringList{"array.json: not a JSON object",
                           "broken.json: not valid JSON (unterminated object at character 8)",
                           "noaction.json: \"action\" is missing or not text",
                           "noname.json: \"name\" is missing or not text",
                           "nosymbol.json: \"symbol\" is missing or not text",
                           "numberurl.json: \"url\" is not text"};
        // A comparison that minds case would put the capitals first and give Alpha, Delta, beta,
        // gamma.
        QTest::newRow("case-insensitive order") << QVariantMap{{"1.json", pluginJson("beta")},
                                                               {"2.json", pluginJson("Alpha")},
                                                               {"3.json", pluginJson("gamma")},
                                                               {"4.json", pluginJson("Delta")}}
                                                << QStringList{"Alpha", "beta", "Delta", "gamma"} << QStringList{};
        // The three names are equal to the comparison, so the sort has to be stable to keep them
        // in the order of their files.
        QTest::newRow("names equal but for case keep listing order") << QVariantMap{{"1.json", pluginJson("Same")},
                                                                                    {"2.json", pluginJson("same")},
                                                                                    {"3.json", pluginJson("SAME")}}
                                                                     << QStringList{"Same", "same", "SAME"}
                                                                     << QStringList{};
        QTest::newRow("empty folder") << QVariantMap{} << QStringList{} << QStringList{};
    }

    void reloadKeepsGoodJsonFilesSorted()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unreadable);
        Fixture fixture;
        ModelRecorder recorder(fixture.store.pluginModel());
        // Loaded first and then deleted, so the reload under test has to replace the old list and
        // not add to it.
        writeFile("stale.json", pluginJson("Stale"));
        fixture.store.reload();
        QVERIFY(QFile::remove(folderFile("stale.json")));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(it.key(), it.value().toByteArray());
        // Made after the first reload, so one publication is expected however many files are read
        // or refused.
        QSignalSpy published(&fixture.store, &PluginStore::pluginsChanged);
        fixture.store.reload();
        QCOMPARE(names(fixture.store), expected);
        QCOMPARE(published.count(), 1);
        QCOMPARE(fixture.store.property("plugins").value<QAbstractItemModel*>(), fixture.store.pluginModel());
        QCOMPARE(recorder.column("name"), QVariant(expected).toList());
        QStringList listed;
        for (const UnreadablePlugin& file : fixture.store.unreadable())
            listed << file.fileName + QStringLiteral(": ") + file.reason;
        QCOMPARE(listed, unreadable);
        QCOMPARE(fixture.store.unreadableModel()->rowCount(), unreadable.size());
    }

    // A command that fails says how under its row until it runs again; one
    // that succeeds says nothing. Every run is announced for the row's flash.
    void commandOutcomesAreShown_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("problem");
        QTest::newRow("success") << 0 << "" << "";
        // Output alone is no problem: with status 0 the first line is dropped. With a failing
        // status it follows the status after a colon, and a silent failure ends without the colon.
        QTest::newRow("success with warnings") << 0 << "warning: old" << "";
        QTest::newRow("failure") << 2 << "make: *** No rule" << "Exited with status 2: make: *** No rule";
        QTest::newRow("failure, silent") << 1 << "" << "Exited with status 1";
        QTest::newRow("killed") << -1 << "" << "Did not finish by itself";
    }

    void commandOutcomesAreShown()
    {
        QFETCH(int, status);
        QFETCH(QString, firstLine);
        QFETCH(QString, problem);
        Fixture fixture;
        const auto plugin = TessermoorPlugin::fromJson(R"({"name":"Build It","symbol":"s","action":"shell","command":"make"})");
        QVERIFY(plugin);
        QSignalSpy ran(&fixture.store, &PluginStore::ran);
        fixture.store.run(*plugin);
        // Checked before the command has finished: a run is announced when it begins, whatever its
        // outcome.
        QCOMPARE(ran.count(), 1);
        // The id comes from the name, with "Build It" becoming "build-it". The problems are stored
        // under the same id.
        QCOMPARE(ran.first().first().toString(), QStringLiteral("build-it"));
        fixture.shell.finish({status, firstLine});
        // A missing key gives an invalid QVariant, whose text is empty, so the rows without a
        // problem pass when nothing is stored.
        QCOMPARE(fixture.store.runProblems().value(QStringLiteral("build-it")).toString(), problem);
        // Running it again clears the word until this run ends.
        fixture.store.run(*plugin);
        QVERIFY(!fixture.store.runProblems().contains(QStringLiteral("build-it")));
        fixture.shell.finish({0, {}});
        QVERIFY(fixture.store.runProblems().isEmpty());
    }

    void modelFollowsTheFolderRowByRow()
    {
        Fixture fixture;
        ModelRecorder recorder(fixture.store.pluginModel());
        writeFile("a.json", pluginJson("Alpha"));
        writeFile("b.json", pluginJson("Beta", "muteAll"));
        writeFile("c.json", pluginJson("Gamma"));
        fixture.store.reload();
        // Three new plugins arrive as one insert and not as three. Taking the record also empties
        // it, so each later check sees just the changes since the last one.
        QCOMPARE(recorder.take(), QStringList{"insert 0..2"});
        QCOMPARE(recorder.column("id"), (QVariantList{"alpha", "beta", "gamma"}));
        QCOMPARE(recorder.column("action").at(1), QVariant::fromValue(TessermoorPlugin::Action::MuteAll));

        writeFile("b.json", QByteArray(R"({"name":"Beta","symbol":"bolt","action":"muteAll"})"));
        QVERIFY(QFile::remove(folderFile("c.json")));
        writeFile("d.json", pluginJson("Delta"));
        fixture.store.reload();
        // Before the reload the rows are Alpha, Beta, Gamma, and after it Alpha, Beta, Delta.
        // Gamma leaves row 2, Delta enters row 2, and Beta stays in row 1 with only its symbol
        // reported, from star to bolt. Rows that stay are not rebuilt.
        QCOMPARE(recorder.take(), (QStringList{"remove 2..2", "insert 2..2", "change 1..1 symbol"}));
        QCOMPARE(recorder.column("symbol"), (QVariantList{"star", "bolt", "star"}));
        fixture.store.reload();
        QCOMPARE(recorder.take(), QStringList{});
    }

    void failuresAreLoggedOnceWithoutTheirSecrets()
    {
        Fixture fixture;
        LogCapture log(lcPlugins());
        writeFile("broken.json", "{\"name\":");
        // Three reloads of the same broken file may log it once, so the store has to remember
        // which files have already failed. A reload that reads the file well must clear that
        // memory, as the steps after this show.
        for (int round = 0; round < 3; ++round)
            fixture.store.reload();
        QCOMPARE(log.count(QStringLiteral("broken.json")), 1);
        writeFile("broken.json", pluginJson("Mended"));
        fixture.store.reload();
        writeFile("broken.json", "[]");
        fixture.store.reload();
        QCOMPARE(log.count(QStringLiteral("broken.json")), 2); // broken again after it worked

        // The link may carry a token: the log names the plugin only.
        const auto hook = TessermoorPlugin::fromJson("{\"name\":\"Deploy\",\"symbol\":\"s\",\"action\":\"url\",\"url\":"
                                                     "\"https://example.org/hook?token=s3cr3t\"}");
        QVERIFY(hook);
        fixture.store.run(*hook);
        QCOMPARE(log.count(QStringLiteral("Deploy")), 1);
        QCOMPARE(log.count(QStringLiteral("s3cr3t")), 0);
    }

    // Actions that reach the island or the mixer are asked of the store's
    // owner through signals.
    void runsEachAction_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("launched");
        QTest::addColumn<int>("expands");
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<int>("muteAlls");
        // The fields shared by the rows, without braces and ending in a comma, so a row adds its
        // action and closes the object.
        const QByteArray base = R"("name":"P","symbol":"s",)";
        QTest::newRow("url") << "{" + base + "\"action\":\"url\",\"url\":\"https://example.org/a\"}"
                             << QStringList{"https://example.org/a"} << QStringList{} << 0 << QStringList{} << 0;
        // The space in the host makes the address invalid, so nothing is opened. The plugin itself
        // still parses, as do those lacking a url, command or module: such gaps turn up when the
        // plugin is run, not when it is read.
        QTest::newRow("url unparsable") << "{" + base + "\"action\":\"url\",\"url\":\"http://exa mple\"}"
                                        << QStringList{} << QStringList{} << 0 << QStringList{} << 0;
        QTest::newRow("url missing") << "{" + base + R"("action":"url"})" << QStringList{} << QStringList{} << 0
                                     << QStringList{} << 0;
        QTest::newRow("shell") << "{" + base + R"("action":"shell","command":"echo hi"})" << QStringList{}
                               << QStringList{"echo hi"} << 0 << QStringList{} << 0;
        QTest::newRow("shell empty") << "{" + base + R"("action":"shell","command":""})" << QStringList{}
                                     << QStringList{} << 0 << QStringList{} << 0;
        QTest::newRow("expand") << "{" + base + R"("action":"expand"})" << QStringList{} << QStringList{} << 1
                                << QStringList{} << 0;
        QTest::newRow("openModule") << "{" + base + R"("action":"openModule","module":"files"})" << QStringList{}
                                    << QStringList{} << 0 << QStringList{"files"} << 0;
        // The module name is passed on as written, without a check or a change of case. Whether
        // "Files" means anything is left to the receiver of the signal.
        QTest::newRow("openModule wrong case") << "{" + base + R"("action":"openModule","module":"Files"})"
                                               << QStringList{} << QStringList{} << 0 << QStringList{"Files"} << 0;
        QTest::newRow("openModule without module")
            << "{" + base + R"("action":"openModule"})" << QStringList{} << QStringList{} << 0 << QStringList{} << 0;
        QTest::newRow("muteAll") << "{" + base + R"("action":"muteAll"})" << QStringList{} << QStringList{} << 0
                                 << QStringList{} << 1;
    }

    void runsEachAction()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, launched);
        QFETCH(int, expands);
        QFETCH(QStringList, modules);
        QFETCH(int, muteAlls);
        Fixture fixture;
        // Each row checks all five outlets, the two fakes and the three signals, so an action that
        // also set off another one would fail.
        QSignalSpy expandSpy(&fixture.store, &PluginStore::expandRequested);
        QSignalSpy moduleSpy(&fixture.store, &PluginStore::openModuleRequested);
        QSignalSpy muteAllSpy(&fixture.store, &PluginStore::muteAllRequested);
        const auto plugin = TessermoorPlugin::fromJson(json);
        QVERIFY(plugin);
        fixture.store.run(*plugin);
        QCOMPARE(fixture.workspace.opened, opened);
        QCOMPARE(fixture.shell.launched, launched);
        QCOMPARE(expandSpy.count(), expands);
        QStringList requested;
        for (const QList<QVariant>& arguments : std::as_const(moduleSpy))
            requested << arguments.at(0).toString();
        QCOMPARE(requested, modules);
        QCOMPARE(muteAllSpy.count(), muteAlls);
    }
};

TESSERMOOR_TEST_MAIN(PluginStoreTests)
#include "PluginStoreTests.moc"
