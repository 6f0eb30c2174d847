/*
 * Runs the tray store with the real Linux thumbnailer and checks by colour where a thumbnail came
 * from. A private session bus carries a fake thumbnail service that answers in magenta, while PDFs
 * written here have a red first page and a blue second one, so the centre pixel tells the service,
 * the right page and the wrong page apart. The first case takes a file through the store with the
 * service started or stopped. The second calls the thumbnailer directly, with pipes in place of
 * the document or its cache entries.
 */
#include "Foundation/Paths.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/FileTrayStore.h"
#include "platform/linux/LinuxThumbnailer.h"
#include "platform/linux/QtPasteboard.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeThumbnailService.h"
#include "support/FakeWorkspace.h"
#include "support/PrivateSessionBus.h"
#include "support/TestMain.h"

#include <QPainter>
#include <QPdfWriter>

#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <memory>

namespace {

// The desktop's thumbnailer, counting the answers it has given.
class CountingThumbnailer : public LinuxThumbnailer {
public:
    // Atomic because the answer may be given on another thread than the one that waits for the
    // count.
    std::atomic<int> answers = 0;

    void generate(const QString& path, QSizeF pointSize, qreal scale, Completion done) override
    {
        // Counts after passing the image on, so when a test sees the count rise, the store's
        // completion has already returned. The callback uses this object, which must therefore
        // outlive the answers still due.
        LinuxThumbnailer::generate(path, pointSize, scale, [this, done](QImage image) {
            done(image);
            ++answers;
        });
    }
};

// A PDF of two pages: a red one, then a blue one.
void writePdf(const QString& path)
{
    QPdfWriter writer(path);
    // Without margins the fill reaches the edges of the page.
    writer.setPageMargins(QMarginsF());
    // Declared after the writer and so destroyed before it, which ends the painting while the
    // writer is still there to finish the file.
    QPainter painter(&writer);
    painter.fillRect(painter.window(), Qt::red);
    writer.newPage();
    painter.fillRect(painter.window(), Qt::blue);
}

// Rendering and scaling may shift a colour a little, so each channel may be off by up to 23. Red
// (255, 0, 0) against (240, 10, 10) passes; red against magenta fails, with blue off by 255.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24
        && std::abs(a.blue() - b.blue()) < 24;
}

} // namespace

class TrayThumbnailTests : public QObject {
    Q_OBJECT

private:
    // Declared before the service that connects to it, so the service is destroyed first.
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<FakeThumbnailService> m_service;
    QTemporaryDir m_outside;

private Q_SLOTS:
    // Bus and service are set up once and shared by all rows. The rows then start or stop the
    // service themselves.
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(m_bus->isRunning());
        // Magenta appears on neither PDF page, so a thumbnail in that colour must have come from
        // the service.
        m_service = std::make_unique<FakeThumbnailService>(m_bus->address(), QColor(Qt::magenta));
    }

    void trayFileGetsTheBestThumbnailThereIs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serviceRuns");
        QTest::addColumn<QColor>("expected"); // invalid: no thumbnail, the row keeps its icon

        // The four rows give the order of preference: the service, then the first page of a PDF,
        // then no thumbnail. A text file has no second source, so it goes without one when the
        // service is stopped.
        QTest::newRow("text file, service makes one") << "notes.txt" << true << QColor(Qt::magenta);
        QTest::newRow("PDF, service comes first") << "report.pdf" << true << QColor(Qt::magenta);
        QTest::newRow("PDF, no service: its first page") << "report.pdf" << false << QColor(Qt::red);
        QTest::newRow("text file, no service: none") << "notes.txt" << false << QColor();
    }

    void trayFileGetsTheBestThumbnailThereIs()
    {
        QFETCH(QString, name);
        QFETCH(bool, serviceRuns);
        QFETCH(QColor, expected);
        if (serviceRuns)
            QVERIFY(m_service->start());
        else
            m_service->stop();
        // The service outlives the rows, so requests from an earlier row would otherwise be
        // compared below.
        m_service->askedUris.clear();

        const QString source = m_outside.filePath(name);
        if (name.endsWith(QLatin1String(".pdf"))) {
            writePdf(source);
        } else {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("plain words\n");
        }

        // Clears the tray left by the row before, ahead of the store that would load it.
        QDir(Paths::supportFolder()).removeRecursively();
        // The store is declared last because it points to the objects above it. It is then
        // destroyed before them when the case ends.
        FakeSystemNotifications notifications;
        NotchInboxStore inbox(notifications);
        QtPasteboard pasteboard(QGuiApplication::clipboard());
        CountingThumbnailer thumbnailer;
        FakeWorkspace workspace;
        FileTrayStore store({&pasteboard, &thumbnailer, &inbox, &workspace});
        store.load();
        store.ingest({QUrl::fromLocalFile(source)});
        QCOMPARE(store.items().size(), 1);
        const TrayFile file = store.items().first();

        // The request follows the copying, so this waits for both. Exactly one answer is expected,
        // whether or not it holds an image.
        QTRY_COMPARE(thumbnailer.answers.load(), 1);
        QCoreApplication::processEvents(); // the answer's hop to the main thread
        const QImage thumbnail = store.thumbnails().value(file.id);
        // The service is asked about the copy in the tray, not about the dropped original. When it
        // is stopped, it must have seen no request.
        const QStringList asked = serviceRuns
            ? QStringList{QString::fromUtf8(QUrl::fromLocalFile(store.storedPath(file)).toEncoded())}
            : QStringList();
        QCOMPARE(m_service->askedUris, asked);
        if (!expected.isValid()) {
            QVERIFY2(thumbnail.isNull(), "no thumbnail: the row keeps the file icon");
            QVERIFY(!store.fileIcon(file).isNull());
            return;
        }
        QVERIFY(!thumbnail.isNull());
        // The longer side fills the 40 points: at a screen scale of 2 that is 80 pixels. The
        // shorter side follows from the shape of the page, so it is not checked.
        QCOMPARE(std::max(thumbnail.width(), thumbnail.height()), qRound(40 * thumbnailer.screenScale()));
        const QColor centre = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2);
        QVERIFY2(near(centre, expected), qPrintable(centre.name()));
    }

    // A file that is no regular file, where a PDF or a cache entry is
    // expected, gives no thumbnail and holds no thread: the answer comes,
    // and the thumbnailer ends at once.
    void thumbnailOfAFifoIsNoneAndHoldsNothing_data()
    {
        QTest::addColumn<bool>("documentIsFifo");
        QTest::addColumn<bool>("cacheEntryIsFifo");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("document") << true << false << QColor();
        // An unusable cache entry must not end the search: the thumbnailer goes on to the document
        // and finds the red page.
        QTest::newRow("cache entry") << false << true << QColor(Qt::red);
        QTest::newRow("both") << true << true << QColor();
    }

    void thumbnailOfAFifoIsNoneAndHoldsNothing()
    {
        QFETCH(bool, documentIsFifo);
        QFETCH(bool, cacheEntryIsFifo);
        QFETCH(QColor, expected);
        // With the service out of the way, the cache and the document are the sources left to try.
        m_service->stop();
        const QString source = m_outside.filePath(QStringLiteral("stuck.pdf"));
        // The rows share this path, and mkfifo fails where a file already exists.
        QFile::remove(source);
        if (documentIsFifo)
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        else
            writePdf(source);
        // All four cache sizes are covered, so the lookup meets a pipe whichever of them it tries.
        // Opening a pipe to read blocks until a writer comes, and none ever does here.
        for (const char* flavor : {"normal", "large", "x-large", "xx-large"}) {
            const QString entry = LinuxThumbnailer::cachePath(source, QString::fromLatin1(flavor));
            QDir().mkpath(QFileInfo(entry).absolutePath());
            QFile::remove(entry);
            if (cacheEntryIsFifo)
                QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
        }
        // These outlive the inner block, because the callbacks write to them for as long as the
        // thumbnailer is alive.
        std::atomic<int> answers = 0;
        std::mutex mutex;
        QImage image;
        {
            // The inner block destroys the thumbnailer before the image is checked. A thread stuck
            // on a pipe would show here, either as missing answers or as an end that does not
            // come.
            LinuxThumbnailer thumbnailer;
            for (int i = 0; i < 12; ++i) // more than any pool has threads
                thumbnailer.generate(source, QSizeF(40, 40), 1, [&](QImage made) {
                    // Answers may come from several threads at once, and assigning a QImage is not
                    // atomic.
                    const std::lock_guard lock(mutex);
                    image = made;
                    ++answers;
                });
            QTRY_COMPARE(answers.load(), 12);
        }
        const std::lock_guard lock(mutex);
        // An invalid colour stands for no thumbnail, so the image must be null exactly when the
        // colour is invalid.
        QCOMPARE(image.isNull(), !expected.isValid());
        if (expected.isValid())
            QVERIFY(near(image.pixelColor(image.width() / 2, image.height() / 2), expected));
        QFile::remove(source);
    }
};

TESSERMOOR_TEST_MAIN(TrayThumbnailTests)
#include "TrayThumbnailTests.moc"
