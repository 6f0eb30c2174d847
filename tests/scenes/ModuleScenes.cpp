// The clipboard, media, alerts and plugins modules, each filled and empty.
#include "tests/scenes/Scene.h"

#include "Clipboard/ClipboardStore.h"
#include "Foundation/Paths.h"
#include "Alerts/NotchInboxStore.h"
#include "Plugins/PluginStore.h"
#include "app/AppServices.h"
#include "support/FakePlatform.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>

namespace {

// A picture to stand for a photo or a cover: a diagonal of two colours.
QString savePicture(const QString& path, QColor from, QColor to)
{
    // A new QImage of this size starts with undefined pixels, so the fill below has to cover the
    // whole rectangle. RGB32 has no transparency.
    QImage picture(240, 240, QImage::Format_RGB32);
    QPainter painter(&picture);
    // The gradient runs from the top left corner to the bottom right one: `from` is pure at (0,
    // 0), `to` at (240, 240), and the other two corners get an even mix of both.
    QLinearGradient gradient(0, 0, 240, 240);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(picture.rect(), gradient);
    // The painter has to let go of the picture before it is saved, so that all drawing has reached
    // the pixels.
    painter.end();
    // QImage takes the file format from the suffix, so `path` has to end in one it can write, such
    // as ".png". The folder must exist already.
    picture.save(path);
    return path;
}

// Replaces the whole content of the file. QFile makes no folders, so the caller sees to it that
// the parent exists. The file is closed when `file` goes out of scope, so a store told to load
// right after the call finds complete bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Nothing refers to this object by name: constructing it is what makes the scene known. The same
// holds for the scenes below.
const SceneRegistration clipboardFilled{{
    .name = QStringLiteral("clipboard-filled"),
    .module = IslandModule::Clipboard,
    .setUp =
        [](SceneStage& stage) {
            const QString folder = Paths::storeFolder(ClipboardStore::folderName);
            // The file name has to match the one in entry C, which refers to its picture by name
            // alone.
            savePicture(folder + QStringLiteral("/photo.png"), QColor(255, 149, 0), QColor(175, 82, 222));
            const QDateTime now = QDateTime::currentDateTimeUtc();
            using Kind = ClipboardItem::Kind;
            // The values are given by position: the link stands in the fifth place, the picture's
            // file name in the sixth, the time in the seventh, and a last `true`, as in D, pins
            // the entry. Each row shows a different case, so dropping one loses a look that the
            // scene is there to show.
            const QList<ClipboardItem> items{
                {QStringLiteral("A"),
                 Kind::Text,
                 QStringLiteral("Meeting moved to Thursday at 10:30 — the room on the third floor, next to the "
                                "kitchen. Bring the printed slides."),
                 {},
                 {},
                 {},
                 now},
                {QStringLiteral("B"),
                 Kind::Url,
                 QStringLiteral("https://www.debian.org/releases/bookworm/"),
                 {},
                 QStringLiteral("https://www.debian.org/releases/bookworm/"),
                 {},
                 now},
                {QStringLiteral("C"),
                 Kind::Image,
                 QStringLiteral("Image 240×240"),
                 {},
                 {},
                 QStringLiteral("photo.png"),
                 now},
                {QStringLiteral("D"), Kind::Text, QStringLiteral("git rebase main"), {}, {}, {}, now, true},
                // Copied white space: the row says "Empty".
                {QStringLiteral("E"), Kind::Text, QStringLiteral("   "), {}, {}, {}, now},
            };
            // Entries are turned into JSON by ClipboardItem itself, so the file follows its format
            // when fields change.
            QJsonArray history;
            for (const ClipboardItem& item : items)
                history << item.toJson();
            writeFile(folder + QStringLiteral("/history.json"), QJsonDocument(history).toJson());
            // The entries reach the store through history.json alone, so the file has to be
            // complete before the store starts.
            stage.services.clipboard().start();
        },
    // The link was just copied back: its row says so.
    .shown = [](SceneStage& stage) { stage.services.clipboard().copy(QStringLiteral("B")); },
}};

// Typed "de", the keyboard on the second match; the pinned entry first.
const SceneRegistration clipboardFiltered{{
    .name = QStringLiteral("clipboard-filtered"),
    .module = IslandModule::Clipboard,
    .setUp =
        [](SceneStage& stage) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            using Kind = ClipboardItem::Kind;
            // Three of the four entries hold "de" in either case: "Deploy" in A, "debian" and
            // "devel" in B, "deploy" in D. "lunch at noon" does not, so the filter has a row to
            // remove. With the pinned D moved to the front, the second match is A.
            const QList<ClipboardItem> items{
                {QStringLiteral("A"), Kind::Text, QStringLiteral("Deploy notes for Friday"), {}, {}, {}, now},
                {QStringLiteral("B"), Kind::Url, QStringLiteral("https://www.debian.org/devel/"), {},
                 QStringLiteral("https://www.debian.org/devel/"), {}, now},
                {QStringLiteral("C"), Kind::Text, QStringLiteral("lunch at noon"), {}, {}, {}, now},
                {QStringLiteral("D"), Kind::Text, QStringLiteral("ssh deploy@build.example.org"), {}, {}, {}, now,
                 true},
            };
            QJsonArray history;
            for (const ClipboardItem& item : items)
                history << item.toJson();
            writeFile(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"),
                      QJsonDocument(history).toJson());
            stage.services.clipboard().start();
        },
    .shown =
        [](SceneStage& stage) {
            // The order matters: both letters narrow the list before the Down key moves through
            // what is left.
            for (const int key : {int(Qt::Key_D), int(Qt::Key_E), int(Qt::Key_Down)}) {
                // Qt's codes for letter keys are those of the capitals, so Key_D becomes "D" and
                // then "d". The Down key stands for no character and carries empty text, so it
                // types nothing.
                const QString text = key == Qt::Key_Down ? QString() : QString(QChar(key).toLower());
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
                // sendEvent returns after the event was handled, so events on the stack are fine
                // here, and each key has taken effect before the next one is sent. postEvent would
                // need them on the heap.
                QCoreApplication::sendEvent(stage.window, &press);
                QCoreApplication::sendEvent(stage.window, &release);
            }
        },
}};

// No history file is written here, so the store starts with nothing from this scene.
const SceneRegistration clipboardEmpty{{
    .name = QStringLiteral("clipboard-empty"),
    .module = IslandModule::Clipboard,
    .setUp = [](SceneStage& stage) { stage.services.clipboard().start(); },
}};

const SceneRegistration mediaPlaying{{
    .name = QStringLiteral("media-playing"),
    .module = IslandModule::Media,
    .setUp =
        [](SceneStage& stage) {
            // savePicture hands back the path it was given, so the cover is on disk before the
            // track below names it as a file URL.
            const QString cover
                = savePicture(Paths::storeFolder(QStringLiteral("Covers")) + QStringLiteral("/cover.png"),
                              QColor(10, 132, 255), QColor(48, 209, 88));
            // Set by position, so the order has to follow NowPlayingTrack's own. 83'000'000 out of
            // 331'000'000 puts the progress at about a quarter.
            stage.platform.nowPlaying.track = NowPlayingTrack{QStringLiteral("Clair de Lune"),
                                                              QStringLiteral("Claude Debussy"),
                                                              QStringLiteral("Suite bergamasque"),
                                                              QStringLiteral("org.gnome.Rhythmbox3"),
                                                              1.0,
                                                              QUrl::fromLocalFile(cover).toString(),
                                                              QStringLiteral("rhythmbox"),
                                                              83'000'000,
                                                              331'000'000,
                                                              true,
                                                              QStringLiteral("/track/1")};
            // The first entry's identifier, "rhythmbox", is the one the track above carries, and
            // its flag is the one that is set. A second player gives the module a choice to show.
            stage.platform.nowPlaying.playerList = {
                {QStringLiteral("rhythmbox"), QStringLiteral("Rhythmbox"), {}, true},
                {QStringLiteral("firefox"), QStringLiteral("Mozilla Firefox"), {}, false},
            };
        },
}};

const SceneRegistration mediaPaused{{
    .name = QStringLiteral("media-paused"),
    .module = IslandModule::Media,
    .setUp =
        [](SceneStage& stage) {
            // A track with gaps: no artist, no cover and no player identifier, and the last two
            // values of the playing scene are left to their defaults. 4'210'000'000 is more than a
            // signed 32-bit number holds (2'147'483'647), so the scene also needs a wider type
            // along the way.
            stage.platform.nowPlaying.track = NowPlayingTrack{QStringLiteral("Podcast episode 212: on sleep"),
                                                              {},
                                                              QStringLiteral("Morning Science"),
                                                              QStringLiteral("org.gnome.Podcasts"),
                                                              0.0,
                                                              {},
                                                              {},
                                                              1'520'000'000,
                                                              4'210'000'000};
        },
}};

// Without a setUp, the scene shows the fake player as it is when nothing has been put into it.
const SceneRegistration mediaEmpty{{
    .name = QStringLiteral("media-empty"),
    .module = IslandModule::Media,
}};

// Three alerts of different kinds in the inbox.
void postAlerts(SceneStage& stage)
{
    // Shared by two scenes as their setUp. The inbox is started before anything is posted to it,
    // and the tray alert, posted last, is the newest.
    NotchInboxStore& inbox = stage.services.inbox();
    inbox.start();
    inbox.post(NotchAlert::Kind::System, QStringLiteral("Share link deleted"),
               QStringLiteral("The worldwide link to report.pdf no longer works."), false);
    inbox.post(NotchAlert::Kind::Audio, QStringLiteral("Audio capture failed"),
               QStringLiteral("The sound server refused to route Chromium through Tessermoor."), false);
    inbox.post(NotchAlert::Kind::Tray, QStringLiteral("Added to tray"), QStringLiteral("holiday.jpg and 2 more files"),
               false);
}

const SceneRegistration alertsFilled{{
    .name = QStringLiteral("alerts-filled"),
    .module = IslandModule::Alerts,
    .setUp = postAlerts,
    // Arrives while the module shows: unread, and "Mark read" comes back.
    .shown =
        [](SceneStage& stage) {
            // A fourth alert, on top of the three that setUp posted before the module was shown.
            stage.services.inbox().post(NotchAlert::Kind::Clipboard, QStringLiteral("Copied link"),
                                        QStringLiteral("http://192.168.1.20:18787/share/report.pdf"), false);
        },
}};

// The keyboard on the newest alert's row: its ring and dismiss button.
const SceneRegistration alertsKeyboard{{
    .name = QStringLiteral("alerts-keyboard"),
    .module = IslandModule::Alerts,
    .setUp = postAlerts,
    .shown =
        [](SceneStage& stage) {
            // A list's rows are found through the item tree only.
            const QString name = QStringLiteral("alertRow_") + stage.services.inbox().items().front().id;
            // Searches breadth first: items are taken from the front and their children added at
            // the back. If no item has the name, the list runs empty and the focus stays where it
            // was.
            QList<QQuickItem*> items{stage.window->contentItem()};
            while (!items.isEmpty()) {
                QQuickItem* item = items.takeFirst();
                // The row's name ends in the alert's id, so it matches one row. The Tab reason
                // tells the controls that the focus came from the keyboard, which is what lets
                // them draw a focus ring.
                if (item->objectName() == name)
                    return item->forceActiveFocus(Qt::TabFocusReason);
                items << item->childItems();
            }
        },
}};

const SceneRegistration alertsEmpty{{
    .name = QStringLiteral("alerts-empty"),
    .module = IslandModule::Alerts,
    .setUp =
        [](SceneStage& stage) {
            // Banners turned off: the empty block says where to turn them on.
            stage.platform.notifications.status = SystemNotifications::denied;
            // Started with nothing posted, after the status is set, so the inbox finds banners
            // denied from the beginning.
            stage.services.inbox().start();
        },
}};

const SceneRegistration pluginsFilled{{
    .name = QStringLiteral("plugins-filled"),
    .module = IslandModule::Plugins,
    .setUp =
        [](SceneStage& stage) {
            // writeFile cannot create the folder, and mkpath also makes missing parents.
            QDir().mkpath(PluginStore::folderPath());
            const QList<QByteArray> plugins{
                R"({"name":"Debian news","symbol":"globe","action":"url","url":"https://www.debian.org/"})",
                R"({"name":"Mute everything","symbol":"speaker.slash.fill","action":"muteAll"})",
                R"({"name":"Open files","symbol":"tray","action":"openModule","module":"files"})",
                // A symbol name the table lacks shows the puzzle piece.
                R"({"name":"Lock screen","symbol":"lock.shield","action":"shell","command":"loginctl lock-session"})",
            };
            // Counted up before use, so the files are plugin1.json to plugin4.json, in the order
            // of the list above.
            int index = 0;
            for (const QByteArray& plugin : plugins)
                writeFile(PluginStore::folderPath() + QStringLiteral("/plugin%1.json").arg(++index), plugin);
            // A file that is not a plugin is listed at the bottom.
            writeFile(PluginStore::folderPath() + QStringLiteral("/backup.json"), R"({"name":"Backup","symbol":"s"})");
            // Reads the folder, so it comes after the last file is written.
            stage.services.plugins().reload();
        },
    // The lock command failed: its row says how.
    .shown =
        [](SceneStage& stage) {
            // Row 1 is "Lock screen" in order of name: Debian news, Lock screen, Mute everything,
            // Open files. It is not the order of the files, where the lock command is the fourth.
            // A plugin added with a name before "Lock screen" would shift this number.
            stage.services.plugins().runAt(1);
            // The fake shell runs nothing; the command's result is given by hand, after runAt has
            // asked for it. The 1 is a failing exit status and the text is what the row has to
            // show.
            stage.platform.shell.finish({1, QStringLiteral("Failed to lock session: No session found")});
        },
}};

// Writes no plugin files, so the list has nothing from this scene to show.
const SceneRegistration pluginsEmpty{{
    .name = QStringLiteral("plugins-empty"),
    .module = IslandModule::Plugins,
}};

} // namespace
