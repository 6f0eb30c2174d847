#include "Clipboard/ClipboardStore.h"
#include "Foundation/JsonFile.h"
#include "Foundation/Paths.h"
#include "platform/linux/QtPasteboard.h"
#include "support/FakePasteboard.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>

#include <memory>

namespace {

const ClipboardStore::Timing fast{10, 150};

void putOnClipboard(QMimeData* data)
{
    QGuiApplication::clipboard()->setMimeData(data);
}

void putText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

QMimeData* withFormat(const QString& text, const QString& format, const QByteArray& value = "1")
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(format, value);
    return data;
}

QImage solid(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

QStringList texts(const QList<ClipboardItem>& items)
{
    QStringList result;
    for (const ClipboardItem& item : items)
        result.append(item.text.value_or(item.preview));
    return result;
}

QStringList pngFiles()
{
    return QDir(Paths::storeFolder(ClipboardStore::folderName)).entryList({QStringLiteral("*.png")}, QDir::Files);
}

QString historyPath()
{
    return Paths::storeFolder(ClipboardStore::folderName) + QStringLiteral("/history.json");
}

} // namespace

class ClipboardTests : public QObject {
    Q_OBJECT

private:
    // The desktop clipboard of the offscreen platform, shared by every case.
    QtPasteboard m_pasteboard{QGuiApplication::clipboard()};
    std::unique_ptr<ClipboardStore> m_store;

    // Waits for one whole poll of the store's timer, and for what it
    // captured to be stored.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            QSignalSpy spy(m_store->timer(), &QTimer::timeout);
            QVERIFY(spy.wait(10000));
            QTRY_VERIFY(!m_store->capturing());
        }
    }

    void startStore(ClipboardStore::Timing timing = fast)
    {
        m_store = std::make_unique<ClipboardStore>(m_pasteboard, timing);
        m_store->start();
    }

private Q_SLOTS:
    void init()
    {
        QDir(Paths::supportFolder()).removeRecursively();
        putText(QStringLiteral("on the clipboard before start"));
        startStore();
    }

    void cleanup() { m_store.reset(); }

    void whatIsThereAtStartIsNotCaptured()
    {
        tick(2);
        QVERIFY(m_store->items().isEmpty());
        QVERIFY(!QFile::exists(historyPath()));
    }

    void textCopiesAreCapturedAgainstTheNewestOnly_data()
    {
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("A, A") << QStringList{"A", "A"} << QStringList{"A"};
        QTest::newRow("A, B, A") << QStringList{"A", "B", "A"} << QStringList{"A", "B", "A"};
        QTest::newRow("trimmed") << QStringList{"  word\n"} << QStringList{"word"};
        QTest::newRow("blank") << QStringList{" \n\t \r\n"} << QStringList();
        QTest::newRow("same once trimmed") << QStringList{"word", " word\n"} << QStringList{"word"};
    }

    void textCopiesAreCapturedAgainstTheNewestOnly()
    {
        QFETCH(QStringList, copies);
        QFETCH(QStringList, expected);
        for (const QString& copy : copies) {
            putText(copy);
            tick();
        }
        QCOMPARE(texts(m_store->items()), expected);
        const auto stored = JsonFile::readArray(historyPath());
        QCOMPARE(stored.value_or(QJsonArray()).size(), expected.size());
    }

    void previewsKeep160Characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("preview");
        const QString a159(159, QLatin1Char('a'));
        const QString a160(160, QLatin1Char('a'));
        const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD"); // one character, four code units
        const QString accented = QStringLiteral("e\u0301"); // one character, two code points
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("160 shown whole") << a160 << a160;
        QTest::newRow("161 cut") << a160 + QLatin1Char('b') << a160 + ellipsis;
        QTest::newRow("160th is an emoji with a modifier") << a159 + thumbs << a159 + thumbs;
        QTest::newRow("emoji kept whole before the cut")
            << a159 + thumbs + QLatin1Char('b') << a159 + thumbs + ellipsis;
        QTest::newRow("161st is a combined accent") << a160 + accented << a160 + ellipsis;
        QTest::newRow("160th is a combined accent") << a159 + accented << a159 + accented;
    }

    void previewsKeep160Characters()
    {
        QFETCH(QString, text);
        QFETCH(QString, preview);
        putText(text);
        tick();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().preview, preview);
        QCOMPARE(m_store->items().first().text, std::optional<QString>(text));
    }

    void sensitiveContentsAreSkipped_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("value");
        for (const QString& type : ClipboardStore::sensitiveTypes())
            QTest::newRow(qPrintable(type)) << type << QByteArray("1");
        QTest::newRow("password manager hint") << QStringLiteral("x-kde-passwordManagerHint") << QByteArray("secret");
    }

    void sensitiveContentsAreSkipped()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, value);
        QCOMPARE(ClipboardStore::sensitiveTypes().size(), 6);
        putOnClipboard(withFormat(QStringLiteral("hunter2"), format, value));
        tick(2);
        QVERIFY(m_store->items().isEmpty());
    }

    void concealedChangeIsNotReconsidered()
    {
        FakePasteboard pasteboard;
        m_store = std::make_unique<ClipboardStore>(pasteboard, fast);
        m_store->start();
        pasteboard.setString(QStringLiteral("hunter2"), {QStringLiteral("text/plain"), Pasteboard::concealedType});
        tick();
        pasteboard.setTypesSilently({QStringLiteral("text/plain")});
        tick(2);
        QVERIFY(m_store->items().isEmpty());

        pasteboard.setString(QStringLiteral("plain"));
        tick();
        QCOMPARE(texts(m_store->items()), QStringList{QStringLiteral("plain")});
    }

    void linksButNeverFileURLs_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("preview");
        const QUrl web(QStringLiteral("https://example.com/a?b=c"));
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/report.pdf"));
        QTest::newRow("web link") << QList<QUrl>{web} << QString() << "url" << web.toString();
        QTest::newRow("copied file") << QList<QUrl>{file} << QString() << QString() << QString();
        QTest::newRow("copied file with its path as text")
            << QList<QUrl>{file} << QStringLiteral("/tmp/report.pdf") << "text" << QStringLiteral("/tmp/report.pdf");
        QTest::newRow("file first, then a web link") << QList<QUrl>{file, web} << QString() << QString() << QString();
        QTest::newRow("address as plain text") << QList<QUrl>{} << web.toString() << "url" << web.toString();
        QTest::newRow("http address as plain text")
            << QList<QUrl>{} << QStringLiteral(" http://example.org/\n") << "url" << QStringLiteral("http://example.org/");
        QTest::newRow("address and its text") << QList<QUrl>{web} << web.toString() << "url" << web.toString();
        QTest::newRow("address in a sentence")
            << QList<QUrl>{} << QStringLiteral("see https://example.org") << "text" << QStringLiteral("see https://example.org");
        QTest::newRow("two addresses") << QList<QUrl>{} << QStringLiteral("https://a.org\nhttps://b.org") << "text"
                                       << QStringLiteral("https://a.org\nhttps://b.org");
        QTest::newRow("other scheme") << QList<QUrl>{} << QStringLiteral("ftp://example.org/f") << "text"
                                      << QStringLiteral("ftp://example.org/f");
        QTest::newRow("no host") << QList<QUrl>{} << QStringLiteral("https://") << "text" << QStringLiteral("https://");
    }

    void linksButNeverFileURLs()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, preview);
        auto* data = new QMimeData;
        if (!urls.isEmpty())
            data->setUrls(urls);
        if (!text.isEmpty())
            data->setText(text);
        putOnClipboard(data);
        tick();
        if (kind.isEmpty()) {
            QVERIFY(m_store->items().isEmpty());
            return;
        }
        QCOMPARE(m_store->items().size(), 1);
        const ClipboardItem item = m_store->items().first();
        QCOMPARE(ClipboardItem::rawValue(item.kind), kind);
        QCOMPARE(item.preview, preview);
        QCOMPARE(item.text, std::optional<QString>(preview));
        QCOMPARE(item.urlString.has_value(), kind == QLatin1String("url"));
    }

    void imagesAreStoredAsPNGAndSameSizeRepeatsAreDropped()
    {
        QGuiApplication::clipboard()->setImage(solid(30, 20, Qt::red));
        tick();
        QCOMPARE(m_store->items().size(), 1);
        const ClipboardItem item = m_store->items().first();
        QCOMPARE(item.kind, ClipboardItem::Kind::Image);
        QCOMPARE(item.preview, QStringLiteral("Image 30\u00D720"));
        QVERIFY(item.imageFileName && item.imageFileName->endsWith(QLatin1String(".png")));
        QCOMPARE(QImage(m_store->supportURL() + QLatin1Char('/') + *item.imageFileName).size(), QSize(30, 20));

        QGuiApplication::clipboard()->setImage(solid(30, 20, Qt::blue));
        tick();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(pngFiles(), QStringList{*item.imageFileName});
    }

    // One large copy never costs the history: the entry keeps the text's
    // first million characters and says it was cut, and the file stays
    // readable at the next start.
    void largeCopyIsCutAndTheHistorySurvives_data()
    {
        QTest::addColumn<QString>("unit"); // repeated to the length
        QTest::addColumn<qsizetype>("length"); // in UTF-16 units
        QTest::addColumn<bool>("cut");
        const qsizetype limit = ClipboardStore::maxTextLength;
        QTest::newRow("17 MB of letters") << QStringLiteral("abcdefghij") << qsizetype(17'000'000) << true;
        QTest::newRow("one character over") << QStringLiteral("a") << limit + 1 << true;
        QTest::newRow("at the limit") << QStringLiteral("a") << limit << false;
        // A character of two UTF-16 units straddles the limit: never halved.
        QTest::newRow("emoji") << QStringLiteral("x😀") << limit + 3 << true;
        // JSON writes each control character as six bytes.
        QTest::newRow("control characters") << QStringLiteral("a") << limit * 3 << true;
    }

    void largeCopyIsCutAndTheHistorySurvives()
    {
        QFETCH(QString, unit);
        QFETCH(qsizetype, length);
        QFETCH(bool, cut);
        putText(QStringLiteral("before"));
        tick();
        const QString text = unit.repeated(length / unit.size() + 1).left(length);
        putText(text);
        tick();
        QCOMPARE(m_store->items().size(), 2);
        const ClipboardItem item = m_store->items().first();
        const QString kept = item.text.value_or(QString());
        QVERIFY(kept.size() <= ClipboardStore::maxTextLength);
        QVERIFY(kept.size() >= ClipboardStore::maxTextLength - 4);
        QVERIFY(text.startsWith(kept));
        QVERIFY(!kept.back().isHighSurrogate());
        QCOMPARE(item.preview.contains(QLatin1String("cut")), cut);
        QCOMPARE(kept.size() < text.size(), cut);

        startStore(); // the next start
        QCOMPARE(m_store->items().size(), 2);
        QCOMPARE(m_store->items().first().text, std::optional<QString>(kept));
        QVERIFY(QFileInfo(historyPath()).size() <= ClipboardStore::historyBudget);
    }

    // Many large copies: the file stays within its budget, dropping the
    // oldest entries, and loads whole.
    void historyStaysWithinItsBudget()
    {
        const QString control = QStringLiteral("").repeated(ClipboardStore::maxTextLength - 1);
        for (int i = 0; i < 4; ++i) {
            putText(QString::number(i) + control);
            tick();
        }
        QVERIFY(QFileInfo(historyPath()).size() <= ClipboardStore::historyBudget);
        QVERIFY(m_store->items().size() >= 1);
        QVERIFY(m_store->items().size() < 4);
        QVERIFY(m_store->items().first().text->startsWith(QLatin1Char('3')));
        const qsizetype kept = m_store->items().size();
        startStore();
        QCOMPARE(m_store->items().size(), kept);
    }

    void the51stEntryPushesOutTheOldestAndItsPNG()
    {
        QGuiApplication::clipboard()->setImage(solid(8, 8, Qt::red));
        tick();
        QCOMPARE(pngFiles().size(), 1);
        for (int i = 1; i <= ClipboardStore::limit; ++i) {
            putText(QStringLiteral("text %1").arg(i));
            tick();
        }
        QCOMPARE(m_store->items().size(), ClipboardStore::limit);
        QCOMPARE(m_store->items().first().text, std::optional<QString>(QStringLiteral("text 50")));
        QCOMPARE(m_store->items().last().text, std::optional<QString>(QStringLiteral("text 1")));
        QVERIFY(pngFiles().isEmpty());
        QCOMPARE(JsonFile::readArray(historyPath())->size(), ClipboardStore::limit);
    }

    void copyWritesByKindAndIsNotCapturedAgain()
    {
        QGuiApplication::clipboard()->setImage(solid(12, 7, Qt::green));
        tick();
        putText(QStringLiteral("https://example.com/x"));
        tick();
        auto* link = new QMimeData;
        link->setUrls({QUrl(QStringLiteral("https://example.com/page"))});
        putOnClipboard(link);
        tick();
        putText(QStringLiteral("newest"));
        tick();
        const QList<ClipboardItem> before = m_store->items();
        QCOMPARE(before.size(), 4);

        m_store->copy(before[1]); // the link
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(),
                 QList<QUrl>{QUrl(QStringLiteral("https://example.com/page"))});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/page"));
        tick(2);
        QCOMPARE(m_store->items(), before);

        m_store->copy(before[2]); // text
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/x"));
        tick(2);
        QCOMPARE(m_store->items(), before);

        m_store->copy(before[3].id); // image, through the view's entry point
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(12, 7));
        tick(2);
        QCOMPARE(m_store->items(), before);
        QCOMPARE(m_store->copiedItemID(), std::optional<QString>(before[3].id));
    }

    void copyPublishesTheClipboardOnce()
    {
        auto* link = new QMimeData;
        link->setUrls({QUrl(QStringLiteral("https://example.com/page"))});
        putOnClipboard(link);
        tick();
        putText(QStringLiteral("words"));
        tick();
        QGuiApplication::clipboard()->setImage(solid(5, 4, Qt::red));
        tick();
        QCOMPARE(m_store->items().size(), 3);
        for (const ClipboardItem& item : m_store->items()) {
            QList<QStringList> published;
            const auto connection = connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                                            [&] { published << QGuiApplication::clipboard()->mimeData()->formats(); });
            m_store->copy(item);
            disconnect(connection);
            QCOMPARE(published.size(), 1);
            QVERIFY2(!published[0].isEmpty(), qPrintable(item.preview));
        }
    }

    void concealedWritesStayOutOfTheHistory()
    {
        m_pasteboard.write({.text = QStringLiteral("hunter2"), .concealed = true});
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hunter2"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
                 QByteArray("secret"));
        QVERIFY(m_pasteboard.types().contains(Pasteboard::concealedType));
        tick(2);
        QVERIFY(m_store->items().isEmpty());

        m_pasteboard.write({.text = QStringLiteral("shown")});
        tick(2);
        QCOMPARE(texts(m_store->items()), QStringList{QStringLiteral("shown")});
    }

    void copiedFlashLasts1point2Seconds()
    {
        startStore(ClipboardStore::Timing());
        QCOMPARE(m_store->timer()->interval(), 450);
        const ClipboardItem item{QStringLiteral("ID"), ClipboardItem::Kind::Text, QStringLiteral("x"), {}, {}, {}, {}};
        QElapsedTimer clock;
        clock.start();
        m_store->copy(item);
        QCOMPARE(m_store->copiedItemID(), std::optional<QString>(QStringLiteral("ID")));
        QSignalSpy cleared(m_store.get(), &ClipboardStore::copiedItemIDChanged);
        QVERIFY(cleared.wait(15000));
        QVERIFY(!m_store->copiedItemID());
        // A coarse timer may fire up to 5 % early, counted in whole milliseconds.
        QVERIFY2(clock.elapsed() >= 1139, QByteArray::number(clock.elapsed()).constData());
    }

    void aSecondCopyRestartsTheFlash()
    {
        const ClipboardItem first{
            QStringLiteral("FIRST"), ClipboardItem::Kind::Text, QStringLiteral("1"), {}, {}, {}, {}};
        ClipboardItem second = first;
        second.id = QStringLiteral("SECOND");
        m_store->copy(first);
        QTest::qWait(100);
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        m_store->copy(second);
        QCOMPARE(m_store->copiedItemID(), std::optional<QString>(QStringLiteral("SECOND")));
        QSignalSpy cleared(m_store.get(), &ClipboardStore::copiedItemIDChanged);
        QVERIFY(cleared.wait(10000));
        QVERIFY(!m_store->copiedItemID());
        // The first flash would have ended 50 ms after the second copy.
        QVERIFY2(sinceSecond.elapsed() >= 140, QByteArray::number(sinceSecond.elapsed()).constData());
    }

    void removeDeletesTheImageAndEndsTheFlash()
    {
        QGuiApplication::clipboard()->setImage(solid(5, 5, Qt::red));
        tick();
        putText(QStringLiteral("kept"));
        tick();
        const ClipboardItem image = m_store->items().last();
        m_store->copy(image);
        m_store->remove(QStringLiteral("not there"));
        QCOMPARE(m_store->items().size(), 2);

        m_store->remove(image.id);
        QCOMPARE(texts(m_store->items()), QStringList{QStringLiteral("kept")});
        QVERIFY(!m_store->copiedItemID());
        QVERIFY(pngFiles().isEmpty());
        QCOMPARE(JsonFile::readArray(historyPath())->size(), 1);
    }

    void modelFollowsTheHistoryRowByRow()
    {
        ModelRecorder recorder(m_store->itemModel());
        QGuiApplication::clipboard()->setImage(solid(5, 5, Qt::red));
        tick();
        putText(QStringLiteral("text"));
        tick();
        const ClipboardItem image = m_store->items().last();
        QCOMPARE(recorder.column("displayTitle"), (QVariantList{QStringLiteral("text"), image.preview}));
        QCOMPARE(recorder.column("imageSource").last().toUrl(),
                 QUrl::fromLocalFile(m_store->supportURL() + QLatin1Char('/') + *image.imageFileName));
        m_store->copy(image);
        m_store->remove(image.id);
        m_store->clearAll();
        QCOMPARE(recorder.take(), (QStringList{"insert 0..0", "insert 0..0", "remove 1..1", "remove 0..0"}));
    }

    void clearAllEmptiesTheHistory()
    {
        QGuiApplication::clipboard()->setImage(solid(5, 5, Qt::red));
        tick();
        putText(QStringLiteral("text"));
        tick();
        m_store->copy(m_store->items().first());
        m_store->clearAll();
        QVERIFY(m_store->items().isEmpty());
        QVERIFY(!m_store->copiedItemID());
        QVERIFY(pngFiles().isEmpty());
        QCOMPARE(JsonFile::readArray(historyPath()), std::optional<QJsonArray>(QJsonArray()));
    }

    void historyFileIsReadWholeOrNotAtAll_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("count");
        const QByteArray good
            = R"({"id":"B","kind":"url","preview":"https://b","text":"https://b","urlString":"https://b","createdAt":2.5},)"
              R"({"id":"A","kind":"image","preview":"Image 1×1","imageFileName":"A.png","text":null,"createdAt":1})";
        QTest::newRow("good") << "[" + good + "]" << 2;
        QTest::newRow("unknown kind") << "[" + good + R"(,{"id":"C","kind":"video","preview":"v","createdAt":1}])" << 0;
        QTest::newRow("preview missing") << "[" + good + R"(,{"id":"C","kind":"text","createdAt":1}])" << 0;
        QTest::newRow("text is a number")
            << "[" + good + R"(,{"id":"C","kind":"text","preview":"p","text":5,"createdAt":1}])" << 0;
        QTest::newRow("not an array") << QByteArray(R"({"id":"A"})") << 0;
        QTest::newRow("pinned") << "[" + good + R"(,{"id":"C","kind":"text","preview":"p","pinned":true,"createdAt":1}])"
                                << 3;
        QTest::newRow("pinned is a word")
            << "[" + good + R"(,{"id":"C","kind":"text","preview":"p","pinned":"yes","createdAt":1}])" << 0;
    }

    void historyFileIsReadWholeOrNotAtAll()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, count);
        QFile file(historyPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();

        QFile::remove(historyPath() + QStringLiteral(".unreadable"));

        startStore();
        QCOMPARE(m_store->items().size(), count);
        for (const ClipboardItem& item : m_store->items())
            QCOMPARE(item.pinned, item.id == QLatin1String("C"));
        if (count)
            QCOMPARE(m_store->items().first().urlString, std::optional<QString>(QStringLiteral("https://b")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
        file.close();

        // The next write keeps what could not be read beside the history.
        m_store->clearAll();
        QFile aside(historyPath() + QStringLiteral(".unreadable"));
        QCOMPARE(aside.exists(), count == 0);
        if (count == 0) {
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), contents);
        }
    }

    void storedImageNameNeverReachesOutsideTheFolder()
    {
        const QString victim = Paths::supportFolder() + QStringLiteral("/victim.png");
        QVERIFY(solid(2, 2, Qt::red).save(victim));
        JsonFile::writeArray(historyPath(),
                             {QJsonObject{{QStringLiteral("id"), QStringLiteral("X")},
                                          {QStringLiteral("kind"), QStringLiteral("image")},
                                          {QStringLiteral("preview"), QStringLiteral("Image 2×2")},
                                          {QStringLiteral("imageFileName"), QStringLiteral("../victim.png")},
                                          {QStringLiteral("createdAt"), 1.0}}});
        startStore();
        QCOMPARE(m_store->items().size(), 1);
        m_store->copy(QStringLiteral("X"));
        QVERIFY(QGuiApplication::clipboard()->image().isNull());
        m_store->remove(QStringLiteral("X"));
        QVERIFY(QFile::exists(victim));
    }

    // Pinned entries stay on top, outlive "Clear" and the limit, and are
    // stored with the history; an unpinned entry is written as before.
    void pinnedEntriesStayThroughClearAndTheLimit()
    {
        putText(QStringLiteral("keep me"));
        tick();
        putText(QStringLiteral("newer"));
        tick();
        const QString kept = m_store->items().last().id;
        m_store->setPinned(kept, true);
        QCOMPARE(texts(m_store->shownItems()), (QStringList{"keep me", "newer"}));

        for (int i = 1; i <= ClipboardStore::limit; ++i) {
            putText(QStringLiteral("text %1").arg(i));
            tick();
        }
        QCOMPARE(m_store->items().size(), ClipboardStore::limit + 1);
        QCOMPARE(m_store->shownItems().first().id, kept);
        QCOMPARE(m_store->shownItems().last().text, std::optional<QString>(QStringLiteral("text 1")));
        QCOMPARE(m_store->itemModel()->rowCount(), ClipboardStore::limit + 1);

        m_store->clearAll();
        QCOMPARE(texts(m_store->items()), QStringList{"keep me"});
        const QJsonArray stored = JsonFile::readArray(historyPath()).value_or(QJsonArray());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().toObject().value(QStringLiteral("pinned")), QJsonValue(true));

        // A later run reads the pin back; unpinned, the entry is written
        // without the key, as older versions wrote it.
        startStore();
        QCOMPARE(m_store->items().size(), 1);
        QVERIFY(m_store->items().first().pinned);
        m_store->setPinned(kept, false);
        QVERIFY(!JsonFile::readArray(historyPath())->first().toObject().contains(QStringLiteral("pinned")));
        m_store->clearAll();
        QVERIFY(m_store->items().isEmpty());
    }

    void filterNarrowsTheListedEntries_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown"); // ids, in list order
        QTest::newRow("nothing typed") << "" << QStringList{"P", "T", "U", "I"};
        QTest::newRow("text, any case") << "WORLD" << QStringList{"T"};
        QTest::newRow("in the whole text, past the preview") << "tail" << QStringList{"T"};
        QTest::newRow("link") << "example.org/Path" << QStringList{"U"};
        QTest::newRow("image title") << "image 3" << QStringList{"I"};
        QTest::newRow("pinned first") << "o" << QStringList{"P", "T", "U"};
        QTest::newRow("nothing matches") << "zebra" << QStringList{};
    }

    void filterNarrowsTheListedEntries()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        const auto entry = [](const char* id, const char* kind, const char* preview) {
            return QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                               {QStringLiteral("kind"), QLatin1String(kind)},
                               {QStringLiteral("preview"), QString::fromUtf8(preview)},
                               {QStringLiteral("createdAt"), 1.0}};
        };
        QJsonObject text = entry("T", "text", "Hello World");
        text.insert(QStringLiteral("text"), QStringLiteral("Hello World and a long tail"));
        QJsonObject link = entry("U", "url", "https://example.org/path");
        link.insert(QStringLiteral("urlString"), QStringLiteral("https://example.org/path"));
        QJsonObject pinned = entry("P", "text", "Pinned note");
        pinned.insert(QStringLiteral("pinned"), true);
        JsonFile::writeArray(historyPath(), {text, link, entry("I", "image", "Image 3×4"), pinned});
        startStore();
        ModelRecorder recorder(m_store->itemModel());
        QSignalSpy changed(m_store.get(), &ClipboardStore::filterChanged);

        m_store->setFilter(filter);
        QStringList ids;
        for (const ClipboardItem& item : m_store->shownItems())
            ids << item.id;
        QCOMPARE(ids, shown);
        QCOMPARE(recorder.column("id"), QVariant(shown).toList());
        QCOMPARE(changed.size(), filter.isEmpty() ? 0 : 1);
        // The filter narrows the view only: the history keeps every entry.
        QCOMPARE(m_store->items().size(), 4);
    }

    void displayTitles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("title");
        QTest::newRow("text trimmed") << "text"
                                      << " \n hi \n"
                                      << "hi";
        QTest::newRow("blank text") << "text"
                                    << " \n"
                                    << "Empty";
        QTest::newRow("blank link") << "url"
                                    << ""
                                    << "Empty";
        QTest::newRow("image") << "image"
                               << "Image 3×4"
                               << "Image 3×4";
        QTest::newRow("image without preview") << "image"
                                               << ""
                                               << "Image";
    }

    void displayTitles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, preview);
        QFETCH(QString, title);
        ClipboardItem item;
        item.kind = *ClipboardItem::kindFromRaw(kind);
        item.preview = preview;
        QCOMPARE(item.displayTitle(), title);
    }
};

TESSERMOOR_TEST_MAIN(ClipboardTests)
#include "ClipboardTests.moc"
