// How long the main thread stalls while the program meets what once froze
// it, beside a control measured in the same run: the same wait with
// nothing happening. Each trigger runs the program's own stores on a
// private X server (the clipboard through a stand-in owner there), and a
// 5 ms timer on the main thread records the longest gap between its ticks.
// Then `tessermoor --headless` is ended with SIGTERM, once with nothing to
// wait for and once while a player's cover is a FIFO, and the time to its
// exit is printed for each.
//   bench_stall [<tessermoor binary>]
#include "Clipboard/ClipboardStore.h"
#include "Media/ArtworkLoader.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/FileTrayStore.h"
#include "UI/IconCache.h"
#include "platform/linux/DesktopServices.h"
#include "platform/linux/LinuxThumbnailer.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/Workspace.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWorkspace.h"
#include "support/MprisTestPlayer.h"
#include "support/PrivateDisplay.h"
#include "support/PrivateSessionBus.h"
#include "support/StandInClipboardOwner.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The timer's period and the amount taken off each gap, so an idle loop scores about zero.
constexpr int tickMs = 5;
// The limit for a row of the table: a stall of exactly 100 ms still meets it.
constexpr int targetMs = 100;

// Runs the event loop until `done` holds or `limitMs` passed; the longest
// stall of the main thread meanwhile, beyond the tick, in ms.
qint64 longestStall(const std::function<bool()>& done, int limitMs)
{
    // The timer shares this thread with the work under test, so anything that blocks the thread
    // delays the next tick. If a slot holds it for 80 ms from one tick on, the next comes some 85
    // ms after the last, and 85 - 5 gives a stall of 80.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QEventLoop loop;
    QTimer tick;
    // Timer jitter would be counted as stall, so the most exact timer type is asked for.
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last - tickMs);
        last = now;
        // The limit is looked at only in a tick, so a blocked thread ends the wait after it
        // resumes, not at the limit itself.
        if (done() || now > limitMs)
            loop.quit();
    });
    tick.start(tickMs);
    loop.exec();
    return longest;
}

// A blocking open of a FIFO for reading waits until somebody opens it for writing, and nothing in
// this program does. A reader that treats the path as a plain file therefore hangs. The path is
// returned so that the call can stand inside an argument.
QString writeFifo(const QString& path)
{
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is flushed and closed when this function returns, so the caller can hand the path
    // to a reader at once.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray encoded(const QImage& image, const char* format)
{
    // Encoding into memory lets one result serve many files or a clipboard offer. The array is
    // declared before the buffer that writes into it, so it outlives the buffer.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// A picture with detail enough that it does not compress to nothing.
QImage photo(QSize size)
{
    // The size must not be empty, since the positions below are taken modulo its width and height.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // A new QImage has undefined pixels; this fill sets them all before the rectangles go on top.
    painter.fillRect(image.rect(), Qt::darkCyan);
    // Positions and hues come from the index alone, so each run draws the same picture. In a 5600
    // x 5600 image, rectangle 1 lands at x = 7919 % 5600 = 2319, y = 104729 % 5600 = 3929, with
    // hue 37. Hues repeat only from index 360 on.
    for (int i = 0; i < 400; ++i)
        painter.fillRect(QRect((i * 7919) % size.width(), (i * 104729) % size.height(), 300, 200),
                         QColor::fromHsv((i * 37) % 360, 200, 200));
    return image;
}

struct Row {
    QString trigger;
    qint64 stallMs;
};

// Measures triggers one after another and keeps their rows until print() sets them against the
// control.
class Bench {
public:
    explicit Bench(QString folder)
        : m_folder(std::move(folder))
    {}

    // `start` sets the trigger going and returns the predicate that tells when it is over. The
    // predicate also owns the objects under test through its captured shared pointers: they live
    // as long as the wait and go when this method returns.
    void run(const QString& trigger, const std::function<std::function<bool()>()>& start, int limitMs = 60000)
    {
        const std::function<bool()> done = start();
        m_rows.append({trigger, longestStall(done, limitMs)});
        std::printf("  measured: %s\n", qPrintable(trigger));
        // Without the flush, output sent to a pipe or file would stay buffered and show no
        // progress during a long trigger.
        std::fflush(stdout);
    }

    // The control is in whole milliseconds and can be 0, so the ratio divides by at least 1: a
    // stall of 30 against a control of 0 prints 30.0. The mark at the end depends on the stall
    // itself, not on the ratio.
    void print(qint64 control) const
    {
        std::printf("\n%-58s %10s %10s\n", "trigger", "stall ms", "x control");
        std::printf("%-58s %10lld %10s\n", "control: the same wait, nothing happening", control, "1.0");
        for (const Row& row : m_rows)
            std::printf("%-58s %10lld %10.1f %s\n", qPrintable(row.trigger), row.stallMs,
                        double(row.stallMs) / double(std::max<qint64>(control, 1)),
                        row.stallMs <= targetMs ? "" : "(over 100 ms)");
    }

    // All triggers share the one folder, so each needs file names of its own.
    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }

private:
    QString m_folder;
    QList<Row> m_rows;
};

// Seconds from SIGTERM to the exit of `tessermoor --headless`, after
// `prepare` ran beside it; negative when it did not end within 20 s.
double exitAfterTerm(const QString& binary, const std::function<void()>& prepare)
{
    QProcess headless;
    // With both channels merged, the awaited line is found whether it goes to standard output or
    // standard error.
    headless.setProcessChannelMode(QProcess::MergedChannels);
    headless.start(binary, {QStringLiteral("--headless")});
    QString output;
    QTest::qWaitFor(
        [&] {
            // The text is gathered across reads because one read may end in the middle of the
            // awaited line.
            output += QString::fromUtf8(headless.readAll());
            return output.contains(QLatin1String("started mixer engine"));
        },
        20000);
    // Runs only after the wait for start-up, so the signal does not measure a program that is
    // still starting.
    prepare();
    QTest::qWait(2000); // the program polls the players and loads the cover
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(headless.processId()), SIGTERM);
    const bool ended = headless.waitForFinished(20000);
    const double seconds = clock.elapsed() / 1000.0;
    if (!ended) {
        // The process ignored SIGTERM for 20 s; it is killed and reaped here so that it does not
        // run on beside the next measurement.
        headless.kill();
        headless.waitForFinished();
        return -1;
    }
    return seconds;
}

} // namespace

// QGuiApplication connects to its display while it is constructed, so the private display is set
// up before it. Locals are destroyed in reverse order, which takes the application down before the
// display and the bus.
int main(int argc, char** argv)
{
    IsolatedHome home;
    PrivateDisplay display(QSize(1280, 800), false);
    PrivateSessionBus bus;
    QGuiApplication app(argc, argv);
    if (!display.isRunning() || !bus.isRunning()) {
        std::fprintf(stderr, "bench_stall: no private X server or session bus\n");
        return 1;
    }
    const QByteArray x11 = display.name().toLatin1();
    // The server resets when its last client leaves; this one stays.
    xcb_connection_t* keeper = xcb_connect(x11.constData(), nullptr);
    // The argument wins over the environment variable. With neither, the path is empty and the
    // SIGTERM part is skipped.
    const QString binary = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TESSERMOOR_BINARY");
    QTemporaryDir folder;
    Bench bench(folder.path());
    std::printf("Main-thread stalls (target: at most %d ms)\n", targetMs);

    // This predicate never holds, so the wait runs to its 3000 ms limit and records the timer
    // noise of this machine.
    const qint64 control = longestStall([] { return false; }, 3000);

    bench.run(QStringLiteral("ten covers that are FIFOs"), [&] {
        auto loader = std::make_shared<ArtworkLoader>();
        // The counter is shared because the signal handler and the predicate both outlive this
        // lambda's call.
        auto settled = std::make_shared<int>(0);
        QObject::connect(loader.get(), &ArtworkLoader::settled, [settled] { ++*settled; });
        for (int i = 0; i < 10; ++i)
            loader->load(QUrl::fromLocalFile(writeFifo(bench.path(QStringLiteral("cover%1.png").arg(i)))).toString());
        return std::function<bool()>([loader, settled] { return *settled == 10; });
    });

    bench.run(QStringLiteral("eight PDFs that are FIFOs, then a large fill"), [&] {
        auto thumbnailer = std::make_shared<LinuxThumbnailer>();
        // Atomic, so that the callbacks may count from any thread while the main thread reads.
        auto answered = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 8; ++i)
            thumbnailer->generate(writeFifo(bench.path(QStringLiteral("doc%1.pdf").arg(i))), QSizeF(40, 40), 1,
                                  [answered](QImage) { ++*answered; });
        auto filled = std::make_shared<bool>(false);
        return std::function<bool()>([thumbnailer, answered, filled] {
            if (*answered < 8)
                return false;
            // Qt's painter splits a fill this large over its shared pool.
            QImage canvas(4000, 4000, QImage::Format_ARGB32_Premultiplied);
            QPainter(&canvas).fillRect(canvas.rect(), QColor(10, 20, 30, 128));
            return *filled = true;
        });
    });

    bench.run(QStringLiteral("app icons: a FIFO and a 22 MB drawing"), [&] {
        const QString drawing = bench.path(QStringLiteral("huge.svg"));
        // The spaces make a valid drawing that is large in bytes (23,068,672 of padding) but has
        // nothing to draw, so its cost lies in reading and parsing.
        writeFile(drawing, "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>"
                               + QByteArray(22 * 1024 * 1024, ' ') + "</svg>");
        auto workspace = std::shared_ptr<Workspace>(DesktopServices::workspace());
        // The cache is given a reference to the workspace, so the predicate below captures both to
        // keep them alive together.
        auto icons = std::make_shared<IconCache>(*workspace);
        auto answered = std::make_shared<std::atomic<int>>(0);
        const QStringList icons_ = {writeFifo(bench.path(QStringLiteral("icon.png"))), drawing};
        for (int i = 0; i < icons_.size(); ++i) {
            const QString entry = bench.path(QStringLiteral("app%1.desktop").arg(i));
            // An absolute path as Icon names the image file directly instead of an icon to be
            // looked up in a theme.
            writeFile(entry, "[Desktop Entry]\nType=Application\nName=A\nExec=a\nIcon=" + icons_[i].toUtf8() + "\n");
            icons->image(entry, [answered](const QImage&) { ++*answered; });
        }
        return std::function<bool()>([workspace, icons, answered] { return *answered == 2; });
    });

    QtPasteboard pasteboard(QGuiApplication::clipboard());
    // Runs one clipboard trigger: `changes` owners take the clipboard in turn, each offering
    // `offers` by target name. The default limit of 60 s covers all the changes together.
    const auto clipboardRun = [&](const QString& trigger, const QHash<QByteArray, QByteArray>& offers, bool hangs,
                                  int changes) {
        bench.run(trigger, [&] {
            auto store = std::make_shared<ClipboardStore>(pasteboard, ClipboardStore::Timing{50, 1200});
            store->start();
            // std::function needs a copyable callable, which a captured unique_ptr would prevent.
            // The shared slot also lets the predicate replace the owner between ticks.
            auto owner = std::make_shared<std::unique_ptr<StandInClipboardOwner>>();
            // Each change: a new owner takes the clipboard; once the store
            // has seen it and is done with it, the next one.
            struct Progress {
                // Owners created so far, the present one included.
                int changes = 0;
                qint64 countBefore = 0;
                // Invalid until the pasteboard has noticed the present owner; then it times the
                // wait after that.
                QElapsedTimer seen;
            };
            auto progress = std::make_shared<Progress>();
            // A small state machine, moved on by each tick. With one change, the first tick finds
            // no owner and creates it, later ticks wait until it is noticed and read, and the next
            // one finds 1 == 1 and ends the run.
            return std::function<bool()>([&, store, owner, progress, offers, hangs, changes] {
                if (*owner && !progress->seen.isValid()) {
                    if (pasteboard.changeCount() > progress->countBefore)
                        progress->seen.start();
                    return false;
                }
                // Two polls of the store, then whatever it reads must be done.
                if (*owner && (progress->seen.elapsed() < 150 || store->capturing()))
                    return false;
                // Tested after the waits above, so the last owner is also seen through to its end.
                if (progress->changes == changes)
                    return true;
                owner->reset();
                // Read before the new owner exists, so that its takeover shows as a higher count.
                progress->countBefore = pasteboard.changeCount();
                progress->seen.invalidate();
                *owner = std::make_unique<StandInClipboardOwner>(x11, offers, hangs);
                ++progress->changes;
                return false;
            });
        });
    };
    clipboardRun(QStringLiteral("ten copies whose owner never answers"), {{"UTF8_STRING", "never"}}, true, 10);
    clipboardRun(QStringLiteral("a 17 MB copy"), {{"UTF8_STRING", QByteArray(17'000'000, 'w')}}, false, 1);
    // Decoded at four bytes a pixel, this picture takes 125,440,000 bytes, however small its PNG
    // is.
    clipboardRun(QStringLiteral("a 5600 x 5600 picture copied"),
                 {{"image/png", encoded(photo({5600, 5600}), "PNG")}}, false, 1);

    // The trays below get plain pointers to these objects, which therefore have to outlive both
    // runs.
    FakeSystemNotifications notifications;
    NotchInboxStore inbox(notifications);
    LinuxThumbnailer thumbnailer;
    FakeWorkspace workspace;
    bench.run(QStringLiteral("twenty 24-megapixel photos dropped on the tray"), [&] {
        // Encoded once for all twenty files, and before the stall clock starts, so this work is
        // not measured.
        const QByteArray jpeg = encoded(photo({6000, 4000}), "JPEG");
        QList<QUrl> photos;
        for (int i = 0; i < 20; ++i) {
            const QString path = bench.path(QStringLiteral("photo%1.jpg").arg(i));
            writeFile(path, jpeg);
            photos << QUrl::fromLocalFile(path);
        }
        auto tray = std::make_shared<FileTrayStore>(FileTrayStore::Dependencies{&pasteboard, &thumbnailer, &inbox, &workspace});
        tray->load();
        tray->ingest(photos);
        // Waiting for the copies alone could end the run while thumbnails are still being made.
        return std::function<bool()>([tray] { return !tray->copying() && tray->thumbnails().size() == 20; });
    });
    bench.run(QStringLiteral("a 1 GB file dropped on the tray"), [&] {
        const QString large = bench.path(QStringLiteral("large.bin"));
        QFile file(large);
        // Growing the file sets its length without writing data, so on file systems with holes the
        // 1 GB source costs next to nothing to create.
        if (file.open(QIODevice::WriteOnly))
            file.resize(1024LL * 1024 * 1024);
        file.close();
        auto tray = std::make_shared<FileTrayStore>(FileTrayStore::Dependencies{&pasteboard, &thumbnailer, &inbox, &workspace});
        tray->load();
        tray->ingest({QUrl::fromLocalFile(large)});
        return std::function<bool()>([tray] { return !tray->copying(); });
    });
    bench.print(control);

    if (!binary.isEmpty()) {
        std::printf("\nSeconds from SIGTERM to the exit of tessermoor --headless (target: at most 1 s)\n");
        const double quiet = exitAfterTerm(binary, [] {});
        // Declared outside the lambda because the player must stay on the bus until the program
        // has exited, long after `prepare` has returned.
        std::unique_ptr<MprisTestPlayer> player;
        const double stuck = exitAfterTerm(binary, [&] {
            player = std::make_unique<MprisTestPlayer>(QStringLiteral("stallbench"));
            player->setTrack(QStringLiteral("Track"), {QStringLiteral("Artist")}, QStringLiteral("Album"),
                             QUrl::fromLocalFile(writeFifo(bench.path(QStringLiteral("art.png")))).toString());
            player->setPlaybackStatus(QStringLiteral("Playing"));
        });
        std::printf("%-58s %10.2f\n", "control: nothing to wait for", quiet);
        std::printf("%-58s %10.2f %s\n", "a player whose cover is a FIFO", stuck,
                    stuck < 0 ? "(did not end within 20 s)" : "");
    }
    xcb_disconnect(keeper);
    return 0;
}
