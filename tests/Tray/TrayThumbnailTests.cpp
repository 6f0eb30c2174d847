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
#include <memory>

namespace {

// The desktop's thumbnailer, counting the answers it has given.
class CountingThumbnailer : public LinuxThumbnailer {
public:
    std::atomic<int> answers = 0;

    void generate(const QString& path, QSizeF pointSize, qreal scale, Completion done) override
    {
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
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    painter.fillRect(painter.window(), Qt::red);
    writer.newPage();
    painter.fillRect(painter.window(), Qt::blue);
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24
        && std::abs(a.blue() - b.blue()) < 24;
}

} // namespace

class TrayThumbnailTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<FakeThumbnailService> m_service;
    QTemporaryDir m_outside;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(m_bus->isRunning());
        m_service = std::make_unique<FakeThumbnailService>(m_bus->address(), QColor(Qt::magenta));
    }

    void trayFileGetsTheBestThumbnailThereIs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serviceRuns");
        QTest::addColumn<QColor>("expected"); // invalid: no thumbnail, the row keeps its icon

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
        m_service->askedUris.clear();

        const QString source = m_outside.filePath(name);
        if (name.endsWith(QLatin1String(".pdf"))) {
            writePdf(source);
        } else {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("plain words\n");
        }

        QDir(Paths::supportFolder()).removeRecursively();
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

        QTRY_COMPARE(thumbnailer.answers.load(), 1);
        QCoreApplication::processEvents(); // the answer's hop to the main thread
        const QImage thumbnail = store.thumbnails().value(file.id);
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
        QCOMPARE(std::max(thumbnail.width(), thumbnail.height()), qRound(40 * thumbnailer.screenScale()));
        const QColor centre = thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2);
        QVERIFY2(near(centre, expected), qPrintable(centre.name()));
    }
};

TESSERMOOR_TEST_MAIN(TrayThumbnailTests)
#include "TrayThumbnailTests.moc"
