#include "support/TestMain.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <optional>

// Which part of the program may include which. Every folder under src/ is
// one unit; a unit may include its own headers, those of every unit on a
// lower layer that is open to it, and those of the units named in `uses`
// (for units on the same layer). This table is the one place that says so.
namespace {

struct Unit {
    QString folder; // under src/
    int layer;
    QStringList uses = {}; // units on the same layer it may include
    // Units allowed to include it besides those above it; empty: everyone above.
    QStringList openTo = {};
};

const QList<Unit>& units()
{
    static const QList<Unit> table = {
        {"Foundation", 0},
        // The interfaces of the platform services…
        {"platform", 1},
        // …and their Linux implementations, which only the composition root picks.
        {"platform/linux", 1, {"platform"}, {"app"}},
        // The HTTP core the hub serves on: request heads, connections, answers.
        {"Http", 2},
        // Stores. Every store may post notices to the alerts inbox; the hub
        // serves the mixer and the tray's files; sharing links the tray's
        // files on the hub and the web service; the companion relay drives
        // the mixer the hub's way through the web service. What a store asks
        // of the island or the program goes through a signal that src/app wires.
        {"Alerts", 3},
        {"Login", 3, {"Alerts"}},
        {"Audio", 3, {"Alerts"}},
        {"Clipboard", 3, {"Alerts"}},
        {"Tray", 3, {"Alerts"}},
        {"Media", 3, {"Alerts"}},
        {"Plugins", 3, {"Alerts"}},
        {"Hub", 3, {"Alerts", "Audio", "Tray"}},
        {"Share", 3, {"Alerts", "Tray", "Hub"}},
        {"Companion", 3, {"Alerts", "Hub", "Share"}},
        // The island: state, controller, views.
        {"UI", 4},
        // The entry point and the composition root.
        {"app", 5},
        // The share and relay service, a program of its own on the HTTP
        // core; nothing of the desktop program includes it.
        {"server", 5},
    };
    return table;
}

// The unit a path under src/ ("Audio/MixerEngine.h") belongs to: the one
// with the longest matching folder.
std::optional<Unit> unitOf(const QString& path)
{
    std::optional<Unit> best;
    for (const Unit& unit : units())
        if (path.startsWith(unit.folder + QLatin1Char('/')) && (!best || unit.folder.size() > best->folder.size()))
            best = unit;
    return best;
}

bool mayInclude(const Unit& from, const Unit& to)
{
    if (from.folder == to.folder)
        return true;
    if (!to.openTo.isEmpty() && !to.openTo.contains(from.folder))
        return false;
    return to.layer < from.layer || (to.layer == from.layer && from.uses.contains(to.folder));
}

QString sourceRoot()
{
    return qEnvironmentVariable("TESSERMOOR_SOURCE_DIR") + QStringLiteral("/src");
}

} // namespace

class LayeringTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rule itself, on edges whose answer is known.
    void ruleAnswers_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("store to platform") << "Audio/A.cpp"
                                           << "platform/AudioHardware.h" << true;
        QTest::newRow("store to Foundation") << "Tray/A.cpp"
                                             << "Foundation/Paths.h" << true;
        QTest::newRow("store to app") << "Audio/A.cpp"
                                      << "app/LaunchAtLogin.h" << false;
        QTest::newRow("store to island") << "Alerts/A.cpp"
                                         << "UI/IslandChrome.h" << false;
        QTest::newRow("store to Linux platform") << "Audio/A.cpp"
                                                 << "platform/linux/PulseAudioHardware.h" << false;
        QTest::newRow("island to Linux platform") << "UI/A.cpp"
                                                  << "platform/linux/QtPasteboard.h" << false;
        QTest::newRow("root to Linux platform") << "app/A.cpp"
                                                << "platform/linux/QtPasteboard.h" << true;
        QTest::newRow("Linux platform to interface") << "platform/linux/A.cpp"
                                                     << "platform/Pasteboard.h" << true;
        QTest::newRow("interface to Linux platform") << "platform/A.h"
                                                     << "platform/linux/A.h" << false;
        QTest::newRow("store posts a notice") << "Audio/A.cpp"
                                              << "Alerts/NotchInboxStore.h" << true;
        QTest::newRow("hub to mixer") << "Hub/A.cpp"
                                      << "Audio/MixerEngine.h" << true;
        QTest::newRow("mixer to hub") << "Audio/A.cpp"
                                      << "Hub/LocalHub.h" << false;
        QTest::newRow("share to hub") << "Share/A.cpp"
                                      << "Hub/LocalHub.h" << true;
        QTest::newRow("hub to share") << "Hub/A.cpp"
                                      << "Share/CloudShare.h" << false;
        QTest::newRow("companion to share") << "Companion/A.cpp"
                                            << "Share/ServiceReply.h" << true;
        QTest::newRow("plugins to mixer") << "Plugins/A.cpp"
                                          << "Audio/MixerEngine.h" << false;
        QTest::newRow("inbox to mixer") << "Alerts/A.cpp"
                                        << "Audio/MixerEngine.h" << false;
        QTest::newRow("island to store") << "UI/A.cpp"
                                         << "Audio/MixerEngine.h" << true;
        QTest::newRow("hub to HTTP core") << "Hub/A.cpp"
                                          << "Http/Server.h" << true;
        QTest::newRow("HTTP core to platform") << "Http/A.cpp"
                                               << "platform/StreamSocket.h" << true;
        QTest::newRow("HTTP core to hub") << "Http/A.cpp"
                                          << "Hub/HubServer.h" << false;
        QTest::newRow("HTTP core to a store") << "Http/A.cpp"
                                              << "Audio/MixerEngine.h" << false;
        QTest::newRow("Foundation to platform") << "Foundation/A.cpp"
                                                << "platform/Pasteboard.h" << false;
    }

    void ruleAnswers()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        const auto fromUnit = unitOf(from);
        const auto toUnit = unitOf(to);
        QVERIFY(fromUnit && toUnit);
        QCOMPARE(mayInclude(*fromUnit, *toUnit), allowed);
    }

    // Every #include "…" of every file under src/ follows the table, and
    // every file belongs to a unit in it.
    void sourcesFollowTheLayers()
    {
        const QString root = sourceRoot();
        QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
        static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                                QRegularExpression::MultilineOption);
        QStringList violations;
        int files = 0;
        QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(root).relativeFilePath(it.next());
            const std::optional<Unit> from = unitOf(path);
            if (!from) {
                violations << path + QStringLiteral(": in no unit of the layer table");
                continue;
            }
            QFile file(it.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
            while (matches.hasNext()) {
                const QString target = matches.next().captured(1);
                // Generated files (".moc", resources) sit beside their source.
                if (!target.contains(QLatin1Char('/')))
                    continue;
                const std::optional<Unit> to = unitOf(target);
                if (!to)
                    violations << path + QStringLiteral(" includes ") + target + QStringLiteral(", in no unit");
                else if (!mayInclude(*from, *to))
                    violations << path + QStringLiteral(" includes ") + target;
            }
        }
        QVERIFY(files > 50);
        QVERIFY2(violations.isEmpty(), qPrintable(violations.join(QLatin1Char('\n'))));
    }
};

TESSERMOOR_TEST_MAIN(LayeringTests)
#include "LayeringTests.moc"
