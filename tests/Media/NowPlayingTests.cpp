/*
 * Checks how NowPlayingStore turns a player session into the published track, commands, artwork
 * and player choice. One group of tests uses a fake source whose track, reachability and command
 * answers the test sets, which pins the store's rules and timing. ArtworkLoader and PlayerChoice
 * are also tested by themselves, without a store. The last group puts the same store on
 * MprisNowPlayingSource with test players on a private session bus, so state passes over D-Bus and
 * the checks wait for it. That bus has to be running before a source or a player is made.
 */
#include "Foundation/ImageSources.h"
#include "Media/NowPlayingStore.h"
#include "platform/PlayerChoice.h"
#include "platform/linux/MprisNowPlayingSource.h"
#include "support/FakeNowPlayingSource.h"
#include "support/FakeWebService.h"
#include "support/ModelRecorder.h"
#include "support/MprisTestPlayer.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

// QCOMPARE finds this overload by the argument type and prints its text when two values differ;
// QTest frees the returned buffer. Artwork, position, length and canSeek are left out, so a
// difference in one of those does not show in the message.
char* toString(const NowPlayingInfo& info)
{
    return QTest::toString(QStringLiteral("(%1 | %2 | %3 | %4 | %5)")
                               .arg(info.title, info.artist, info.album,
                                    info.isPlaying ? QStringLiteral("playing") : QStringLiteral("paused"),
                                    info.bundleID));
}

namespace {

const QString playerName = QStringLiteral("tessermoortest");

// Sets the first five fields and leaves the rest at their defaults, so an expected value made here
// also stands for no artwork, no length and no seeking.
NowPlayingInfo makeInfo(const QString& title, const QString& artist, const QString& album, bool playing,
                        const QString& bundleID)
{
    return NowPlayingInfo{title, artist, album, playing, bundleID};
}

// A solid picture encoded in memory. The fill is needed because a QImage made from a size starts
// with uninitialised pixels. The byte count of the result is what the size cap rows are measured
// against.
QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Artwork served from a folder and from a web server on loopback.
struct ArtworkPlaces {
    QTemporaryDir folder;
    FakeWebService web;

    // The address of `bytes` at `place` ("file" or "web"), under `name`.
    QString put(const QString& place, const QString& name, const QByteArray& bytes)
    {
        // Any place other than "web" ends up as a file in the folder, so "missing", "fifo",
        // "folder" and "ftp" get one too, and the test then removes it or asks for another
        // address. An empty address means the file could not be written.
        if (place == QLatin1String("web")) {
            web.always(QStringLiteral("art/") + name, FakeWebService::Reply{200, bytes});
            return web.baseUrl().toString() + QStringLiteral("art/") + name;
        }
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return QUrl::fromLocalFile(file.fileName()).toString();
    }
};

// "aaa" paused on "Quiet" and "zzz" playing "Loud", and a started store on them.
struct TwoPlayers {
    // The order of the members matters: both players are on the bus before the source is made, and
    // on the way out the store goes before the source it works on. The names also fix which player
    // comes first when nothing else decides, "aaa" before "zzz".
    MprisTestPlayer first{QStringLiteral("aaa")};
    MprisTestPlayer second{QStringLiteral("zzz")};
    MprisNowPlayingSource source;
    NowPlayingStore store{source};

    TwoPlayers()
    {
        first.setTrack("Quiet", {"A"}, "");
        first.setPlaybackStatus("Paused");
        second.setTrack("Loud", {"Z"}, "");
        second.setPlaybackStatus("Playing");
        store.start();
    }
};

} // namespace

// Tests on FakeNowPlayingSource can read request times and commands directly. Those on
// MprisTestPlayer get their answers through the event loop, so they compare with the QTRY_ macros,
// which keep the loop turning until the value fits or time runs out.
class NowPlayingTests : public QObject {
    Q_OBJECT

    // Started before anything asks for the session bus.
    PrivateSessionBus m_bus;

private Q_SLOTS:
    // QTest runs this first and skips the other tests if it fails, so a bus that did not start
    // shows up as one failure.
    void initTestCase() { QVERIFY(m_bus.isRunning()); }

    // The store's rules, on a session the test controls.

    void publishesTheTrackByItsRules_data()
    {
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("rate");
        QTest::addColumn<NowPlayingInfo>("expected");
        // An empty title is replaced by the text "Not playing" even though the rate says playing,
        // so title and isPlaying can seem to disagree. The next two rows put the playing threshold
        // between 0.005 and 0.02.
        QTest::newRow("untitled while playing")
            << true << QString() << 1.0 << makeInfo("Not playing", "Art", "Alb", true, "app");
        QTest::newRow("rate 0.005 is paused")
            << true << "Song" << 0.005 << makeInfo("Song", "Art", "Alb", false, "app");
        QTest::newRow("rate 0.02 plays") << true << "Song" << 0.02 << makeInfo("Song", "Art", "Alb", true, "app");
        QTest::newRow("no session") << false << "Song" << 1.0 << NowPlayingInfo();
    }

    void publishesTheTrackByItsRules()
    {
        QFETCH(bool, hasSession);
        QFETCH(QString, title);
        QFETCH(double, rate);
        QFETCH(NowPlayingInfo, expected);
        FakeNowPlayingSource source;
        // Without a session the track stays unset. The store must still count as available and
        // publish once, with the empty value.
        if (hasSession)
            source.track = NowPlayingTrack{title, "Art", "Alb", "app", rate};
        NowPlayingStore store(source);
        QSignalSpy published(&store, &NowPlayingStore::infoChanged);
        store.start();
        QVERIFY(store.available());
        QTRY_COMPARE(published.count(), 1);
        QCOMPARE(store.info(), expected);
    }

    void unreachableSessionsAreUnavailable()
    {
        FakeNowPlayingSource source;
        source.reachable = false;
        // A track is there to be found, so a store that asked an unreachable source for it would
        // show "Song" and not the empty value.
        source.track = NowPlayingTrack{"Song", "Art", "Alb", "app", 1.0};
        NowPlayingStore store(source);
        QSignalSpy published(&store, &NowPlayingStore::infoChanged);
        store.start();
        QVERIFY(!store.available());
        QCOMPARE(published.count(), 1);
        QCOMPARE(store.info(), NowPlayingInfo());
        // The count goes from 1 to 3: one publication from start and one for each of the two
        // commands, though neither command reaches the source.
        store.toggle();
        store.next();
        QTRY_COMPARE(published.count(), 3); // the follow-up refreshes still publish
        QVERIFY(source.commands.empty());
        QVERIFY(source.requestTimes.empty());
    }

    void commandsRefreshAfterTheirDelay_data()
    {
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<uint>("command");
        QTest::addColumn<int>("delayMs");
        // The command numbers are written out and not taken from NowPlayingSource, so a changed
        // constant fails here.
        QTest::newRow("toggle") << QByteArray("toggle") << uint(2) << NowPlayingStore::toggleRefreshDelayMs;
        QTest::newRow("next") << QByteArray("next") << uint(4) << NowPlayingStore::skipRefreshDelayMs;
        QTest::newRow("previous") << QByteArray("previous") << uint(5) << NowPlayingStore::skipRefreshDelayMs;
    }

    void commandsRefreshAfterTheirDelay()
    {
        QFETCH(QByteArray, operation);
        QFETCH(uint, command);
        QFETCH(int, delayMs);
        FakeNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        QCOMPARE(source.requestTimes.size(), std::size_t(1));
        // Read before the command is sent and on the clock that stamps the requests, so the
        // measured gap cannot come out shorter than the real delay. The 700 ms limit below only
        // works while both refresh delays stay under it.
        const qint64 sentAt = source.clock.elapsed();
        QVERIFY(QMetaObject::invokeMethod(&store, operation.constData()));
        QCOMPARE(source.commands, std::vector<uint32_t>{command});
        // Well before the next poll, which is a second after the start.
        QTRY_COMPARE_WITH_TIMEOUT(source.requestTimes.size(), std::size_t(2), 700);
        QVERIFY(source.requestTimes[1] - sentAt >= delayMs);
    }

    void refreshWaitsForTheCommandsAnswer()
    {
        FakeNowPlayingSource source;
        source.track = NowPlayingTrack{"Song", "Ann", "Album", "app", 0.0};
        // Commands are recorded but stay unanswered until answerCommands is called, which
        // separates "sent" from "carried out".
        source.holdReplies = true;
        NowPlayingStore store(source);
        store.start();
        const qint64 startedAt = source.clock.elapsed();
        store.toggle();
        QCOMPARE(source.commands, std::vector<uint32_t>{NowPlayingSource::togglePlayPause});
        // Past the toggle's delay, the player has not answered: no refresh
        // comes but the regular poll's.
        QTest::qWait(2 * NowPlayingStore::toggleRefreshDelayMs);
        // Request 0 is the one start made, so the check begins at 1. A tenth of the interval is
        // allowed for a timer that fires early: with a poll every 1000 ms, a request 900 ms after
        // the start still passes as a poll.
        for (std::size_t i = 1; i < source.requestTimes.size(); ++i)
            QVERIFY(source.requestTimes[i] - startedAt >= NowPlayingStore::pollIntervalMs * 9 / 10);

        // The player changed its state and answers: the refresh shows the new state.
        const std::size_t requestsBefore = source.requestTimes.size();
        // Changed before the answer goes out, so the refresh that the answer sets off already
        // reads a playing track.
        source.track->playbackRate = 1.0;
        source.answerCommands();
        QTRY_VERIFY(source.requestTimes.size() > requestsBefore);
        QTRY_VERIFY(store.info().isPlaying);
    }

    void restartingKeepsOnePoll()
    {
        FakeNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        store.start();
        // With a poll each 1000 ms this waits 2300 ms: two start refreshes and the polls at about
        // 1000 and 2000 make 4 requests. The extra 300 ms gives the second poll room, and the
        // lower bound of 3 lets one poll come late.
        QTest::qWait(2 * NowPlayingStore::pollIntervalMs + 300);
        // Two start refreshes and one poll per second; a second poll timer would add two more.
        QVERIFY2(source.requestTimes.size() >= 3 && source.requestTimes.size() <= 4,
                 QByteArray::number(qulonglong(source.requestTimes.size())).constData());
    }

    // Track artwork.

    void loadsArtworkOnce_data()
    {
        // The place says how the bytes are served and also what loadsArtworkOnce does to them
        // afterwards: "missing", "fifo" and "folder" begin as a written file that is then removed
        // or replaced, and "web404" is served but asked for under another name.
        QTest::addColumn<QString>("place");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QSize>("expected"); // invalid: no picture
        const QByteArray cover = png({64, 32});
        const qint64 plenty = ArtworkLoader::defaultMaxBytes;
        QTest::newRow("file") << "file" << cover << plenty << QSize(64, 32);
        // The longer side is brought down to 256 and the proportions stay: 1024 / 4 = 256 and 512
        // / 4 = 128. The 64 by 32 cover is under that size and is not enlarged.
        QTest::newRow("large file scaled") << "file" << png({1024, 512}) << plenty << QSize(256, 128);
        // One byte under the size of the file, so this is the smallest excess the cap has to
        // refuse.
        QTest::newRow("file over the cap") << "file" << cover << qint64(cover.size() - 1) << QSize();
        QTest::newRow("file not a picture") << "file" << QByteArray("just text") << plenty << QSize();
        QTest::newRow("missing file") << "missing" << cover << plenty << QSize();
        // Opening a FIFO for reading normally blocks until something opens it for writing. A
        // loader that did so would hang here and not settle.
        QTest::newRow("FIFO with no writer") << "fifo" << cover << plenty << QSize();
        QTest::newRow("folder") << "folder" << cover << plenty << QSize();
        QTest::newRow("web") << "web" << cover << plenty << QSize(64, 32);
        QTest::newRow("web over the cap") << "web" << cover << qint64(cover.size() - 1) << QSize();
        QTest::newRow("web not found") << "web404" << cover << plenty << QSize();
        QTest::newRow("other scheme") << "ftp" << cover << plenty << QSize();
    }

    void loadsArtworkOnce()
    {
        QFETCH(QString, place);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, maxBytes);
        QFETCH(QSize, expected);
        ArtworkPlaces places;
        QString address = places.put(place == QLatin1String("web404") ? QStringLiteral("web") : place,
                                     QStringLiteral("cover.png"), bytes);
        // mkfifo and mkdir fail on a name that is taken, so the file written by put has to go
        // before either can use its path.
        const QString local = places.folder.filePath(QStringLiteral("cover.png"));
        if (place == QLatin1String("missing") || place == QLatin1String("fifo") || place == QLatin1String("folder"))
            QVERIFY(QFile::remove(local));
        if (place == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0600), 0);
        if (place == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(local));
        // No reply was set up for this name. The request still reaches the server and is counted
        // at the end of the test.
        if (place == QLatin1String("web404"))
            address += QStringLiteral("-gone");
        if (place == QLatin1String("ftp"))
            address = QStringLiteral("ftp://127.0.0.1/cover.png");
        ArtworkLoader loader(maxBytes);
        QSignalSpy settled(&loader, &ArtworkLoader::settled);
        loader.load(address);
        loader.load(address); // on its way: not asked again
        // Failures settle as well as successes, so the rows without a picture can wait on the same
        // signal.
        QTRY_COMPARE(settled.count(), 1);
        // An invalid expected size is (-1, -1), but a null QImage reports (0, 0), hence the
        // conversion before comparing.
        QCOMPARE(loader.cache()->image(address).size(), expected.isValid() ? expected : QSize(0, 0));
        loader.load(address); // known, failures too
        QCoreApplication::processEvents();
        QCOMPARE(settled.count(), 1);
        // Matches "web" and "web404": three loads of one address make a single request, whether it
        // was found or not.
        if (place.startsWith(QLatin1String("web")))
            QCOMPARE(places.web.requests().size(), 1);
    }

    void artworkFollowsTheTrack()
    {
        ArtworkPlaces places;
        const QString address = places.put(QStringLiteral("web"), QStringLiteral("cover.png"), png({40, 40}));
        FakeNowPlayingSource source;
        source.track = NowPlayingTrack{"Song", "Art", "Alb", "app", 1.0, address};
        NowPlayingStore store(source);
        store.start();
        QTRY_COMPARE(store.info().artworkSource, ImageSources::url(ImageSources::mediaArtwork, address));
        // Compared without waiting: once the address is published, the picture must already be in
        // the cache, or a view would ask for one that is not there yet.
        QCOMPARE(store.artworkCache()->image(address).size(), QSize(40, 40));
        // Later polls of the same track fetch nothing.
        QSignalSpy published(&store, &NowPlayingStore::infoChanged);
        // Starting again refreshes at once, which stands in for a later poll without waiting for
        // one. The same is done below after the artwork address is cleared.
        store.start();
        QTRY_COMPARE(published.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(places.web.requests().size(), 1);
        // A track without artwork shows none.
        source.track->artUrl.clear();
        store.start();
        QTRY_COMPARE(store.info().artworkSource, QUrl());
    }

    // Which player the view follows, over a run of what the bus showed
    // ("see A* B": A plays, B does not) and what the user did ("control A").
    void choiceKeepsThePlayerTheUserControls_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown"); // after each "see"
        QTest::newRow("the one that plays") << QStringList{"see A B*"} << QStringList{"B"};
        QTest::newRow("nothing plays: the first") << QStringList{"see A B"} << QStringList{"A"};
        QTest::newRow("paused, it stays") << QStringList{"see A B*", "see A B"} << QStringList{"B", "B"};
        // B starts while A plays and is followed from then on. It stays when it pauses, even
        // though A is still playing.
        QTest::newRow("the last to start") << QStringList{"see A*", "see A* B*", "see A* B"}
                                           << QStringList{"A", "B", "B"};
        // In the first step both are already playing and neither has been seen to start, so the
        // first one listed is taken. After "control A" the pause of A does not hand the view to B.
        QTest::newRow("A and B playing; pause A; play: A plays")
            << QStringList{"see A* B*", "control A", "see A B*", "control A", "see A* B*"}
            << QStringList{"A", "A", "A"};
        QTest::newRow("controlled, another starts") << QStringList{"see A*", "control A", "see A* B*"}
                                                    << QStringList{"A", "A"};
        // Control moves the view at once: B plays and was shown, but the next look gives the
        // paused A.
        QTest::newRow("picked while paused") << QStringList{"see A B*", "control A", "see A B*"}
                                             << QStringList{"B", "A"};
        QTest::newRow("controlled one quits") << QStringList{"see A B*", "control A", "see B*"}
                                              << QStringList{"B", "B"};
        // With the controlled A gone, the rule of the last to start is back: C plays, then B
        // starts beside it and takes over.
        QTest::newRow("quits, then the last to start") << QStringList{"see A* B", "control A", "see B C*", "see B* C*"}
                                                       << QStringList{"A", "C", "B"};
        QTest::newRow("none left") << QStringList{"see A*", "see"} << QStringList{"A", ""};
    }

    void choiceKeepsThePlayerTheUserControls()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        PlayerChoice choice;
        QStringList seen;
        for (const QString& step : std::as_const(steps)) {
            QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString verb = words.takeFirst();
            // A "control" step produces no result, so the expected list has one entry for each
            // "see" step.
            if (verb == QLatin1String("control")) {
                choice.controlled(words.value(0));
                continue;
            }
            std::vector<PlayerChoice::Seen> players;
            // The star becomes the playing flag and is cut from the name: "B*" gives B with true,
            // "B" gives B with false. A bare "see" leaves the list empty, which is how a bus
            // without players is shown to the choice.
            for (const QString& word : std::as_const(words))
                players.push_back({QString(word).remove(QLatin1Char('*')), word.endsWith(QLatin1Char('*'))});
            seen << choice.choose(players);
        }
        QCOMPARE(seen, shown);
    }

    // The same store on a real MPRIS player on the private session bus.

    void readsThePlayer_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<NowPlayingInfo>("expected");
        QTest::newRow("playing") << "Song"
                                 << "Playing" << makeInfo("Song", "Ann", "Album", true, "testplayer");
        QTest::newRow("paused") << "Song"
                                << "Paused" << makeInfo("Song", "Ann", "Album", false, "testplayer");
        QTest::newRow("untitled") << ""
                                  << "Playing" << makeInfo("Not playing", "Ann", "Album", true, "testplayer");
    }

    void readsThePlayer()
    {
        QFETCH(QString, title);
        QFETCH(QString, status);
        QFETCH(NowPlayingInfo, expected);
        MprisTestPlayer player(playerName);
        QVERIFY(player.isRegistered());
        // Of the two artists the store is expected to show the first one, "Ann".
        player.setTrack(title, {"Ann", "Bob"}, "Album");
        player.setPlaybackStatus(status);
        // Differs from the name on the bus, so the expected bundleID can only have come from the
        // desktop entry.
        player.setDesktopEntry("testplayer");
        MprisNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        QVERIFY(store.available());
        QTRY_COMPARE(store.info(), expected);
    }

    void readsThePlayersArtwork()
    {
        ArtworkPlaces places;
        const QString address = places.put(QStringLiteral("file"), QStringLiteral("cover.png"), png({50, 50}));
        MprisTestPlayer player(playerName);
        player.setTrack("Song", {"Ann"}, "Album", address);
        MprisNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        QTRY_COMPARE(store.info().artworkSource, ImageSources::url(ImageSources::mediaArtwork, address));
    }

    void prefersThePlayerThatPlays()
    {
        TwoPlayers players;
        QTRY_COMPARE(players.store.info().title, QStringLiteral("Loud"));
        // Paused, it stays the one shown rather than falling back to the first.
        players.second.setPlaybackStatus("Paused");
        QSignalSpy published(&players.store, &NowPlayingStore::infoChanged);
        // Two publications are awaited because the first may still carry what was read before the
        // pause. The isPlaying check further down confirms that the new state was read.
        QTRY_VERIFY_WITH_TIMEOUT(published.count() >= 2, 15000);
        QCOMPARE(players.store.info().title, QStringLiteral("Loud"));
        QVERIFY(!players.store.info().isPlaying);
    }

    void commandGoesToThePlayerShown()
    {
        TwoPlayers players;
        QTRY_COMPARE(players.store.info().title, QStringLiteral("Loud"));
        // The other player starts before the store has looked again: the
        // command still reaches the player the user sees.
        players.first.setPlaybackStatus("Playing");
        players.second.setPlaybackStatus("Paused");
        players.store.toggle();
        QTRY_COMPARE(players.second.receivedMethods(), QStringList{QStringLiteral("PlayPause")});
        QCOMPARE(players.first.receivedMethods(), QStringList());
    }

    // Two players playing; the user pauses the one shown and presses play
    // again: the same player plays, the other was never touched.
    void pausedPlayerStaysForTheNextPress()
    {
        MprisTestPlayer first(QStringLiteral("aaa"));
        MprisTestPlayer second(QStringLiteral("zzz"));
        first.setTrack("First", {"A"}, "");
        first.setPlaybackStatus("Playing");
        second.setTrack("Second", {"Z"}, "");
        second.setPlaybackStatus("Playing");
        MprisNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        // Both play and neither was controlled, so the first on the bus is shown. From here the
        // test follows the "A and B playing; pause A" row of the choice test, this time over
        // D-Bus.
        QTRY_COMPARE(store.info().title, QStringLiteral("First"));
        store.toggle();
        QTRY_VERIFY(!store.info().isPlaying);
        QCOMPARE(store.info().title, QStringLiteral("First"));
        store.toggle();
        QTRY_VERIFY(store.info().isPlaying);
        QCOMPARE(store.info().title, QStringLiteral("First"));
        QCOMPARE(first.receivedMethods(), (QStringList{"PlayPause", "PlayPause"}));
        QCOMPARE(second.receivedMethods(), QStringList());
    }

    // Every player is listed by its name and desktop entry; picking one
    // shows it and sends it the next command.
    void playersAreListedAndOneCanBePicked()
    {
        // XDG_DATA_HOME has to be set, or the path would be /applications at the root. The entry's
        // file name without ".desktop" is what the second player later gives as its desktop entry.
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        const QString entry = applications + QStringLiteral("/org.example.Zed.desktop");
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Zed\nExec=zed\nIcon=zed\n");
        // Closing flushes the buffered text, so a lookup from the store finds the whole entry.
        file.close();
        TwoPlayers players;
        players.first.setIdentity(QStringLiteral("Ayy Player"));
        players.second.setIdentity(QStringLiteral("Zed"));
        players.second.setDesktopEntry(QStringLiteral("org.example.Zed"));
        ModelRecorder recorder(players.store.playerModel());
        // The store was already started by TwoPlayers when the identities were set, so the list
        // may need another refresh before it shows them.
        QTRY_COMPARE(recorder.column("name"), (QVariantList{QStringLiteral("Ayy Player"), QStringLiteral("Zed")}));
        // A player without a desktop entry has an empty icon address. The other one's address is
        // built from the full path of its entry file.
        QCOMPARE(recorder.column("iconSource"),
                 (QVariantList{QUrl(), ImageSources::url(ImageSources::appIcon, entry)}));
        QCOMPARE(players.store.playerID(), QStringLiteral("org.mpris.MediaPlayer2.zzz"));
        QCOMPARE(recorder.column("id").first().toString(), QStringLiteral("org.mpris.MediaPlayer2.aaa"));

        // Picks the paused player while the other one plays, so the choice has to win over the
        // playing state, both for the view and for the next command.
        players.store.choose(QStringLiteral("org.mpris.MediaPlayer2.aaa"));
        QTRY_COMPARE(players.store.info().title, QStringLiteral("Quiet"));
        QCOMPARE(players.store.playerID(), QStringLiteral("org.mpris.MediaPlayer2.aaa"));
        players.store.next();
        QTRY_COMPARE(players.first.receivedMethods(), QStringList{QStringLiteral("Next")});
        QCOMPARE(players.second.receivedMethods(), QStringList());
        // A name no player has changes nothing.
        QSignalSpy published(&players.store, &NowPlayingStore::infoChanged);
        players.store.choose(QStringLiteral("org.mpris.MediaPlayer2.gone"));
        // Waits for a publication before looking, so a switch caused by the unknown name would
        // have had time to show.
        QTRY_VERIFY(!published.isEmpty());
        QCOMPARE(players.store.playerID(), QStringLiteral("org.mpris.MediaPlayer2.aaa"));
    }

    void positionAndSeekingFollowThePlayer_data()
    {
        QTest::addColumn<qint64>("lengthUs");
        QTest::addColumn<bool>("playerCanSeek");
        QTest::addColumn<double>("length");
        QTest::addColumn<bool>("canSeek");
        QTest::addColumn<QString>("received"); // after seek(30)
        // The player counts in microseconds and the store in seconds: a length of 200'000'000 is
        // 200.0, and seek(30) goes out as 30 * 1'000'000 = 30000000 together with the track's
        // object path.
        QTest::newRow("seekable") << qint64(200'000'000) << true << 200.0 << true
                                  << "SetPosition /org/tessermoor/test/track 30000000";
        QTest::newRow("player cannot seek") << qint64(200'000'000) << false << 200.0 << false << "";
        // The player says it can seek, but without a length the store does not offer it. Seeking
        // needs both.
        QTest::newRow("length unknown") << qint64(0) << true << 0.0 << false << "";
    }

    void positionAndSeekingFollowThePlayer()
    {
        QFETCH(qint64, lengthUs);
        QFETCH(bool, playerCanSeek);
        QFETCH(double, length);
        QFETCH(bool, canSeek);
        QFETCH(QString, received);
        MprisTestPlayer player(playerName);
        player.setTrack("Song", {"Ann"}, "Album");
        player.setPosition(12'500'000, lengthUs, playerCanSeek);
        MprisNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        QTRY_COMPARE(store.info().title, QStringLiteral("Song"));
        QCOMPARE(store.info().length, length);
        // The player reports 12'500'000 microseconds, or 12.5 seconds, in all three rows. With an
        // unknown length the store shows 0.0 instead.
        QCOMPARE(store.info().position, length > 0 ? 12.5 : 0.0);
        QCOMPARE(store.info().canSeek, canSeek);
        QSignalSpy published(&store, &NowPlayingStore::infoChanged);
        store.seek(30);
        if (received.isEmpty()) {
            // Nothing is sent, so nothing refreshes early either.
            QTRY_VERIFY(!published.isEmpty()); // the next poll
            QCOMPARE(player.receivedMethods(), QStringList());
            return;
        }
        QTRY_COMPARE(player.receivedMethods(), QStringList{received});
        QTRY_COMPARE(store.info().position, 30.0);
    }

    void noPlayerGivesTheEmptyValue()
    {
        MprisNowPlayingSource source;
        NowPlayingStore store(source);
        {
            // Lives in its own block so that it leaves the bus at the closing brace while the
            // store keeps running. The store must then return to the empty value and stay
            // available, since the bus can still be reached.
            MprisTestPlayer player(playerName);
            player.setTrack("Song", {"Ann"}, "Album");
            store.start();
            QTRY_COMPARE(store.info().title, QStringLiteral("Song"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(store.info(), NowPlayingInfo(), 15000);
        QVERIFY(store.available());
    }

    void commandsReachThePlayer_data()
    {
        QTest::addColumn<QByteArray>("operation");
        QTest::addColumn<QString>("method");
        QTest::newRow("toggle") << QByteArray("toggle") << "PlayPause";
        QTest::newRow("next") << QByteArray("next") << "Next";
        QTest::newRow("previous") << QByteArray("previous") << "Previous";
    }

    void commandsReachThePlayer()
    {
        QFETCH(QByteArray, operation);
        QFETCH(QString, method);
        MprisTestPlayer player(playerName);
        player.setTrack("Song", {"Ann"}, "Album");
        // Starts out paused, so that the PlayPause of the "toggle" row turns it to playing and the
        // last check can tell the difference.
        player.setPlaybackStatus("Paused");
        MprisNowPlayingSource source;
        NowPlayingStore store(source);
        store.start();
        QTRY_COMPARE(store.info().title, QStringLiteral("Song"));
        // Called by name, so the three operations must stay invokable through the meta-object
        // system. The same holds for the delay test on the fake source.
        QVERIFY(QMetaObject::invokeMethod(&store, operation.constData()));
        QTRY_COMPARE(player.receivedMethods(), QStringList{method});
        // The player starts on PlayPause, and the store's follow-up refresh shows it.
        if (method == QLatin1String("PlayPause"))
            QTRY_VERIFY(store.info().isPlaying);
    }
};

TESSERMOOR_TEST_MAIN(NowPlayingTests)
#include "NowPlayingTests.moc"
