#include "Clipboard/ClipboardStore.h"
#include "Foundation/Paths.h"
#include "Media/NowPlayingStore.h"
#include "Notifications/NotchInboxStore.h"
#include "Plugins/PluginStore.h"
#include "support/ReplaceCounter.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlProperty>

namespace {

QVariant qmlValue(QObject* object, const char* name)
{
    return object ? QQmlProperty::read(object, QString::fromLatin1(name)) : QVariant();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

ClipboardItem clipboardEntry(const QString& id, ClipboardItem::Kind kind, const QString& preview)
{
    ClipboardItem item{id, kind, preview, {}, {}, {}, QDateTime::currentDateTimeUtc()};
    if (kind == ClipboardItem::Kind::Image)
        item.imageFileName = id + QStringLiteral(".png");
    if (kind == ClipboardItem::Kind::Url)
        item.urlString = preview;
    return item;
}

} // namespace

// The clipboard, media, alerts and plugins views on the real stores over
// fake platform services.
class ModuleViewTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ViewFixture> m_fixture;
    ViewFixture& fixture() { return *m_fixture; }
    FakePlatform& platform() { return fixture().platform(); }

    // Moves the pointer over an item, as a user's pointer would arrive.
    void hover(const QString& objectName)
    {
        QQuickItem* item = fixture().item(objectName);
        QVERIFY2(item, qPrintable(objectName));
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseMove(&fixture().window(), at - QPoint(0, 4));
        QTest::mouseMove(&fixture().window(), at);
    }

    // Opens `row`'s menu with a right click and picks `entry`.
    void pick(const QString& row, const QString& entry) { QVERIFY(fixture().pick(row, entry)); }

private Q_SLOTS:
    void init()
    {
        QDir(Paths::supportFolder()).removeRecursively();
        m_fixture = std::make_unique<ViewFixture>();
    }

    void cleanup() { m_fixture.reset(); }

    // --- clipboard ---

    void clipboardRows_data()
    {
        QTest::addColumn<int>("kind"); // -1: an empty history
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("pictureKept");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("symbol"); // empty: the picture shows
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("writes");
        const int text = int(ClipboardItem::Kind::Text);
        const int url = int(ClipboardItem::Kind::Url);
        const int image = int(ClipboardItem::Kind::Image);
        QTest::newRow("empty history") << -1 << "" << false << "look"
                                       << ""
                                       << ""
                                       << "" << 0 << 0;
        QTest::newRow("blank text") << text << "  \n " << false << "look"
                                    << "doc.on.doc"
                                    << "Empty"
                                    << "Text" << 2 << 0;
        QTest::newRow("link clicked") << url << "https://example.org/a" << false << "click"
                                      << "link"
                                      << "https://example.org/a"
                                      << "Copied" << 2 << 1;
        QTest::newRow("picture") << image << "" << true << "look"
                                 << ""
                                 << "Image"
                                 << "Image" << 2 << 0;
        QTest::newRow("picture gone, clicked") << image << "" << false << "click"
                                               << "photo"
                                               << "Image"
                                               << "Copied" << 2 << 1;
        QTest::newRow("remove button") << text << "Secret" << false << "remove"
                                       << ""
                                       << ""
                                       << "" << 1 << 0;
        QTest::newRow("menu copy") << text << "Hello" << false << "menuCopy"
                                   << "doc.on.doc"
                                   << "Hello"
                                   << "Copied" << 2 << 1;
        QTest::newRow("menu remove") << text << "Hello" << false << "menuRemove"
                                     << ""
                                     << ""
                                     << "" << 1 << 0;
    }

    void clipboardRows()
    {
        QFETCH(int, kind);
        QFETCH(QString, preview);
        QFETCH(bool, pictureKept);
        QFETCH(QString, action);
        QFETCH(QString, symbol);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(int, rowsLeft);
        QFETCH(int, writes);
        // The entry under test ("A") above an older one ("B").
        QJsonArray history;
        if (kind >= 0) {
            const ClipboardItem entry = clipboardEntry(QStringLiteral("A"), ClipboardItem::Kind(kind), preview);
            history << entry.toJson()
                    << clipboardEntry(QStringLiteral("B"), ClipboardItem::Kind::Text, QStringLiteral("Older")).toJson();
            if (pictureKept) {
                QImage picture(20, 20, QImage::Format_RGB32);
                picture.fill(Qt::green);
                QVERIFY(picture.save(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/A.png")));
            }
        }
        writeFile(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"),
                  QJsonDocument(history).toJson());
        ClipboardStore& clipboard = fixture().services().clipboard();
        clipboard.start();
        QVERIFY(fixture().load(QStringLiteral("ClipboardView"),
                               {{QStringLiteral("clipboard"), QVariant::fromValue<QObject*>(&clipboard)}}));
        const qint64 changesBefore = platform().pasteboard.changeCount();
        const QString row = QStringLiteral("clipboardRow_A");

        if (action == QLatin1String("click")) {
            QVERIFY(fixture().click(row));
        } else if (action == QLatin1String("remove")) {
            hover(row);
            QTRY_VERIFY(fixture().shows(QStringLiteral("clipboardRemove")));
            QVERIFY(fixture().click(QStringLiteral("clipboardRemove")));
        } else if (action == QLatin1String("menuCopy")) {
            pick(row, QStringLiteral("clipboardMenuCopy"));
        } else if (action == QLatin1String("menuRemove")) {
            pick(row, QStringLiteral("clipboardMenuRemove"));
        }

        QTRY_COMPARE(clipboard.items().size(), rowsLeft);
        QCOMPARE(platform().pasteboard.changeCount() - changesBefore, qint64(writes));
        QCOMPARE(fixture().shows(QStringLiteral("clipboardEmpty")), rowsLeft == 0);
        QCOMPARE(fixture().shows(QStringLiteral("clipboardHeader")), rowsLeft > 0);
        QCOMPARE(fixture().shows(QStringLiteral("clipboardClear")), rowsLeft > 0);
        if (rowsLeft < 2) {
            QTRY_VERIFY(!fixture().item(row));
            QCOMPARE(rowsLeft > 0, fixture().item(QStringLiteral("clipboardRow_B")) != nullptr);
            return;
        }
        QQuickItem* shown = fixture().item(row);
        QVERIFY(shown);
        const auto child = [shown](const char* name) { return shown->findChild<QQuickItem*>(QLatin1String(name)); };
        QTRY_COMPARE(child("clipboardSymbol")->isVisible(), !symbol.isEmpty());
        QCOMPARE(child("clipboardPicture")->property("shown").toBool(), symbol.isEmpty());
        if (!symbol.isEmpty())
            QCOMPARE(qmlValue(child("clipboardSymbol"), "name").toString(), symbol);
        QCOMPARE(qmlValue(child("clipboardTitle"), "text").toString(), title);
        QTRY_COMPARE(qmlValue(child("clipboardSubtitle"), "text").toString(), subtitle);
    }

    void clipboardClearEmptiesTheHistory()
    {
        QJsonArray history{
            clipboardEntry(QStringLiteral("A"), ClipboardItem::Kind::Text, QStringLiteral("a")).toJson()};
        writeFile(Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json"),
                  QJsonDocument(history).toJson());
        ClipboardStore& clipboard = fixture().services().clipboard();
        clipboard.start();
        QVERIFY(fixture().load(QStringLiteral("ClipboardView"),
                               {{QStringLiteral("clipboard"), QVariant::fromValue<QObject*>(&clipboard)}}));
        QVERIFY(fixture().click(QStringLiteral("clipboardClear")));
        QTRY_VERIFY(fixture().shows(QStringLiteral("clipboardEmpty")));
        QVERIFY(clipboard.items().isEmpty());
    }
};

TESSERMOOR_TEST_MAIN(ModuleViewTests)
#include "ModuleViewTests.moc"
