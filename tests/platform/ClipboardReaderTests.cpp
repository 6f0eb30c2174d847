#include "platform/linux/X11ClipboardReader.h"
#include "support/PrivateDisplay.h"
#include "support/StandInClipboardOwner.h"
#include "support/TestMain.h"

#include <QHash>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using Offers = QHash<QByteArray, QByteArray>;

// What a read gave, once it came.
struct Answer {
    std::mutex mutex;
    std::atomic<bool> came = false;
    std::optional<PasteboardSnapshot> snapshot;

    // The callback keeps a pointer to this Answer, so the Answer has to outlive a read still under
    // way.
    X11ClipboardReader::Completion completion()
    {
        return [this](std::optional<PasteboardSnapshot> value) {
            // The flag is set last and under the lock, so a test that sees it and then locks finds
            // the snapshot in place.
            std::lock_guard lock(mutex);
            snapshot = std::move(value);
            came = true;
        };
    }
};

QByteArray pngBytes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

} // namespace

class ClipboardReaderTests : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<PrivateDisplay> m_display;
    xcb_connection_t* m_keeper = nullptr;

    QByteArray display() const { return m_display->name().toLatin1(); }

private Q_SLOTS:
    void initTestCase()
    {
        m_display = std::make_unique<PrivateDisplay>(QSize(640, 480), false);
        QVERIFY(m_display->isRunning());
        // The server resets whenever its last client leaves; one stays.
        m_keeper = xcb_connect(display().constData(), nullptr);
        // xcb_connect returns a connection object even on failure, so the error has to be asked
        // for.
        QVERIFY(!xcb_connection_has_error(m_keeper));
    }

    void cleanupTestCase() { xcb_disconnect(m_keeper); }

    void readsWhatAHistoryKeeps_data()
    {
        QTest::addColumn<Offers>("offers");
        QTest::addColumn<QString>("text"); // "<cut N>": the first N bytes, cut
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("concealed");
        // One MiB over the text cap the reader gets below: 4 * 1024 * 1024 = 4194304 bytes stay,
        // and 'w' takes one byte, so as many characters.
        const QByteArray large(5 * 1024 * 1024, 'w');
        const QByteArray png = pngBytes({700, 500});
        QTest::newRow("text") << Offers{{"UTF8_STRING", "gr\xc3\xbc\xc3\x9f"}}
                              << QStringLiteral("gr\u00fc\u00df") << QStringList() << QByteArray() << false;
        // STRING is Latin-1, one byte for a letter that UTF-8 writes in two; this row and the one
        // before expect the same text.
        QTest::newRow("Latin-1 text") << Offers{{"STRING", "gr\xfc\xdf"}}
                                      << QStringLiteral("gr\u00fc\u00df") << QStringList() << QByteArray() << false;
        QTest::newRow("text in pieces, cut") << Offers{{"UTF8_STRING", large}}
                                             << QStringLiteral("<cut 4194304>") << QStringList() << QByteArray() << false;
        QTest::newRow("picture in pieces") << Offers{{"image/png", png}} << QString()
                                           << QStringList() << png << false;
        QTest::newRow("link and text")
            << Offers{{"text/uri-list", "https://example.com/a\r\n"}, {"UTF8_STRING", "a"}}
            << QStringLiteral("a") << QStringList{QStringLiteral("https://example.com/a")} << QByteArray() << false;
        // The first line is the operation, not an address, and must not end up among the URLs.
        QTest::newRow("copied files") << Offers{{"x-special/gnome-copied-files", "copy\nfile:///tmp/x"}}
                                      << QString() << QStringList{QStringLiteral("file:///tmp/x")} << QByteArray() << false;
        // The hint beside the text marks it as secret: the snapshot is flagged and carries no
        // text.
        QTest::newRow("secret") << Offers{{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}
                                << QString() << QStringList() << QByteArray() << true;
    }

    void readsWhatAHistoryKeeps()
    {
        QFETCH(Offers, offers);
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        QFETCH(QByteArray, image);
        QFETCH(bool, concealed);
        StandInClipboardOwner owner(display(), offers);
        QVERIFY(owner.owns());
        // The minute allowed is longer than the 5 seconds QTRY_VERIFY waits, so a stuck read fails
        // the test first.
        X11ClipboardReader reader(display(), {60000, 4 * 1024 * 1024, 64 * 1024 * 1024});
        Answer answer;
        reader.read(answer.completion());
        QTRY_VERIFY(answer.came);
        std::lock_guard lock(answer.mutex);
        QVERIFY(answer.snapshot);
        const PasteboardSnapshot& snapshot = *answer.snapshot;
        if (text.startsWith(QLatin1String("<cut "))) {
            QVERIFY(snapshot.textCut);
            // From "<cut 4194304>", mid(5) leaves "4194304>" and chopped(1) drops the bracket.
            QCOMPARE(snapshot.text->size(), text.mid(5).chopped(1).toLongLong());
        } else {
            QVERIFY(!snapshot.textCut);
            QCOMPARE(snapshot.text.value_or(QString()), text);
        }
        QStringList read;
        for (const QUrl& url : snapshot.urls)
            read << url.toString();
        QCOMPARE(read, urls);
        QVERIFY(snapshot.imageBytes == image);
        QCOMPARE(snapshot.types.contains(Pasteboard::concealedType), concealed);
    }

    // An owner that never answers costs one read its time limit and no
    // more: the next owner's contents are read as usual, and a reader
    // waiting on a silent owner ends at once.
    void silentOwnerCostsOneRead()
    {
        X11ClipboardReader reader(display(), {300, 1024, 1024});
        {
            // In a scope of its own, so this owner is gone before the next one takes the
            // clipboard.
            StandInClipboardOwner silent(display(), {{"UTF8_STRING", "never"}}, true);
            Answer answer;
            reader.read(answer.completion());
            QTRY_VERIFY(answer.came);
            std::lock_guard lock(answer.mutex);
            QVERIFY(!answer.snapshot);
            // After the timeout the reader gave up without asking this owner for anything more.
            QCOMPARE(silent.requests(), 1);
        }
        StandInClipboardOwner owner(display(), {{"UTF8_STRING", "next"}});
        Answer answer;
        reader.read(answer.completion());
        QTRY_VERIFY(answer.came);
        std::lock_guard lock(answer.mutex);
        QVERIFY(answer.snapshot);
        QCOMPARE(answer.snapshot->text, std::optional<QString>(QStringLiteral("next")));
    }

    void readerEndsAtOnceWhileAnOwnerIsSilent()
    {
        StandInClipboardOwner silent(display(), {{"UTF8_STRING", "never"}}, true);
        // Outside the reader's scope, because the read is still pending when the reader goes.
        Answer answer;
        {
            // The limit is ten minutes: a destructor that waited for it would hang the test.
            X11ClipboardReader reader(display(), {600000, 1024, 1024});
            reader.read(answer.completion());
            // Once the request has reached the owner, leaving the scope destroys the reader in
            // mid-read.
            QTRY_COMPARE(silent.requests(), 1);
        }
        QVERIFY(!answer.came);
    }
};

TESSERMOOR_TEST_MAIN(ClipboardReaderTests)
#include "ClipboardReaderTests.moc"
