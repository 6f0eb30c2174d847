#include "Clipboard/ClipboardStore.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/WaylandClipboardWatcher.h"
#include "support/PrivateSway.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QSignalSpy>

#include <memory>

namespace {

// Short enough for a test to copy more than it reads.
constexpr qint64 textCap = 1000;

QStringList texts(const QList<ClipboardItem>& items)
{
    QStringList result;
    for (const ClipboardItem& item : items)
        result << item.text.value_or(item.urlString.value_or(QString()));
    return result;
}

} // namespace

// Copies made by native Wayland programs (wl-copy, and an offer of our own
// for the types wl-copy cannot combine) on a headless sway, read by the
// watcher alone and through the pasteboard the clipboard history uses,
// which also sees them through XWayland's X clipboard.
class WaylandClipboardTests : public QObject {
    Q_OBJECT

public:
    explicit WaylandClipboardTests(PrivateSway& sway)
        : m_sway(sway)
    {}

private:
    PrivateSway& m_sway;
    std::unique_ptr<WaylandClipboardWatcher> m_watcher;
    QList<PasteboardSnapshot> m_seen;

    bool copy(const QByteArray& text)
    {
        return m_sway.run(QStringLiteral("wl-copy"), {}, text).has_value();
    }

    // Offers `text` as `types` from a client that stays until the next copy.
    bool offer(const QString& text, const QStringList& types)
    {
        const auto output = m_sway.run(QStringLiteral(WAYLAND_OFFER), QStringList{text} + types);
        return output && output->startsWith("offered");
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_sway.isRunning())
            QSKIP(qPrintable(QStringLiteral("no headless sway to copy on: ") + m_sway.failure()));
        m_watcher = std::make_unique<WaylandClipboardWatcher>(m_sway.waylandDisplay(),
                                                              WaylandClipboardLimits{5000, textCap, textCap});
        connect(m_watcher.get(), &WaylandClipboardWatcher::changed, this,
                [this](const PasteboardSnapshot& snapshot) { m_seen.append(snapshot); });
        // sway 1.7 has the wlroots protocol only.
        QTRY_COMPARE(m_watcher->protocol(), QStringLiteral("zwlr_data_control_manager_v1"));
    }

    void watcherReadsEachCopy_data()
    {
        QTest::addColumn<QByteArray>("copied");
        QTest::addColumn<QStringList>("types"); // empty: copied by wl-copy
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("cut");
        QTest::newRow("text") << QByteArray("Grüße aus dem Süden") << QStringList() << QStringLiteral("Grüße aus dem Süden")
                              << QList<QUrl>() << false;
        QTest::newRow("file list") << QByteArray("file:///tmp/a%20b.txt\r\n# comment\r\nhttps://example.org/x\r\n")
                                   << QStringList{QStringLiteral("text/uri-list"), QStringLiteral("text/plain")}
                                   << QString()
                                   << QList<QUrl>{QUrl(QStringLiteral("file:///tmp/a b.txt")),
                                                  QUrl(QStringLiteral("https://example.org/x"))}
                                   << false;
        // Two-byte characters, cut between whole ones.
        QTest::newRow("larger than the cap") << QString(int(textCap), QChar(0x00E9)).toUtf8() << QStringList()
                                             << QString(int(textCap / 2), QChar(0x00E9)) << QList<QUrl>() << true;
        QTest::newRow("one byte over a character") << QByteArray(int(textCap) - 1, 'a') + "\xC3\xA9" << QStringList()
                                                   << QString(int(textCap) - 1, QLatin1Char('a')) << QList<QUrl>()
                                                   << true;
    }

    void watcherReadsEachCopy()
    {
        QFETCH(QByteArray, copied);
        QFETCH(QStringList, types);
        QFETCH(QString, text);
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, cut);
        m_seen.clear();
        QVERIFY(types.isEmpty() ? copy(copied) : offer(QString::fromUtf8(copied), types));
        QTRY_COMPARE(m_seen.size(), 1);
        const PasteboardSnapshot& snapshot = m_seen.first();
        QCOMPARE(snapshot.text.value_or(QString()), text);
        QCOMPARE(snapshot.urls, urls);
        QCOMPARE(snapshot.textCut, cut);
        QVERIFY(snapshot.types.contains(types.isEmpty() ? QStringLiteral("text/plain") : types.first()));
    }

    // Nothing of a password manager's copy is read: the copy after it is
    // the next one reported.
    void watcherSkipsAPasswordManagersCopy()
    {
        m_seen.clear();
        QVERIFY(offer(QStringLiteral("hunter2"),
                      {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("x-kde-passwordManagerHint")}));
        QVERIFY(copy("after the password"));
        QTRY_VERIFY(!m_seen.isEmpty());
        QCOMPARE(m_seen.first().text.value_or(QString()), QStringLiteral("after the password"));
    }

    // A picture is read as its PNG file; one larger than the cap is not
    // kept, and the copy after it is the next one reported.
    void watcherReadsAPictureUpToTheCap()
    {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        const QStringList asPicture{QStringLiteral("--type"), QStringLiteral("image/png")};
        m_seen.clear();
        QVERIFY(m_sway.run(QStringLiteral("wl-copy"), asPicture, png));
        QTRY_COMPARE(m_seen.size(), 1);
        QCOMPARE(m_seen.first().imageBytes, png);
        QVERIFY(!m_seen.first().text);

        m_seen.clear();
        QVERIFY(m_sway.run(QStringLiteral("wl-copy"), asPicture, png + QByteArray(int(textCap), '\0')));
        QVERIFY(copy("after the picture"));
        QTRY_VERIFY(!m_seen.isEmpty());
        QCOMPARE(m_seen.first().text.value_or(QString()), QStringLiteral("after the picture"));
    }

    // Each copy is one entry, though both the Wayland watcher and the X
    // clipboard report it; one URL is a link; the history's own copy of an
    // older entry adds nothing when it comes back from the compositor.
    void historyTakesEachNativeCopyOnce()
    {
        QVERIFY(QGuiApplication::platformName() == QStringLiteral("xcb"));
        QtPasteboard pasteboard(QGuiApplication::clipboard(), nullptr, m_sway.waylandDisplay());
        ClipboardStore store(pasteboard, ClipboardStore::Timing{50, 200});
        store.start();
        store.clearAll();

        QVERIFY(copy("first words"));
        QTRY_COMPARE(texts(store.items()), QStringList{QStringLiteral("first words")});
        QVERIFY(copy("https://example.org/page"));
        QTRY_COMPARE(store.items().size(), 2);
        QCOMPARE(store.items().first().kind, ClipboardItem::Kind::Url);
        QCOMPARE(store.items().first().urlString, QStringLiteral("https://example.org/page"));

        // What the history itself put on the clipboard is no new copy when
        // a Wayland program (or the compositor, from XWayland) offers it.
        store.copy(store.items().last().id);
        QVERIFY(copy("first words"));
        QVERIFY(copy("last words"));
        QTRY_COMPARE(store.items().size(), 3);
        QVERIFY(copy("last words"));
        QVERIFY(copy("really last"));
        QTRY_COMPARE(store.items().size(), 4);
        QCOMPARE(texts(store.items()),
                 (QStringList{QStringLiteral("really last"), QStringLiteral("last words"),
                              QStringLiteral("https://example.org/page"), QStringLiteral("first words")}));
        store.stop();
    }
};

int main(int argc, char** argv)
{
    IsolatedHome home;
    PrivateSway sway;
    // The history's X side runs on the compositor's XWayland, as the program
    // does under a Wayland session.
    if (sway.isRunning()) {
        qputenv("DISPLAY", sway.xDisplay());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
    }
    TestApplication app(argc, argv);
    WaylandClipboardTests test(sway);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "WaylandClipboardTests.moc"
