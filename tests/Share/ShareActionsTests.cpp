/*
 * Runs ShareActions against the stores of a ShareRig: a file tray, a cloud store, a local hub, a
 * pasteboard with its clipboard history, and a scripted web service. A test puts a file into the
 * tray, calls an action with the file's id and, where it matters, a flag that picks worldwide
 * (true) or Wi-Fi (false), then checks the link lists, the pasteboard and the ids gathered from
 * the copied signal. Uploads finish later and are waited for, while Wi-Fi links are checked as
 * soon as the call returns. Refusals are proved by a change count on the pasteboard that stays the
 * same.
 */
#include "Foundation/JsonFile.h"
#include "support/HttpGet.h"
#include "support/ShareRig.h"
#include "support/TestMain.h"

#include <QJsonArray>

#include <memory>

namespace {

const QString uploadPath = QStringLiteral("api/share/upload");

} // namespace

class ShareActionsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ShareRig> m_rig;
    // The ids that the copied signal has delivered in the current test, in order, so its size also
    // tells how often a copy was reported.
    QStringList m_copied;

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<ShareRig>();
        m_copied.clear();
        // The connection belongs to the rig's own actions object and ends with it, so it has to be
        // made again for each new rig.
        connect(&m_rig->actions, &ShareActions::copied, this, [this](const QString& id) { m_copied.append(id); });
        m_rig->clipboard.start();
    }

    // Drops the rig as soon as a test ends, so its hub does not run on until the next init() or
    // the end of the test object.
    void cleanup() { m_rig.reset(); }

    // Each appearance starts the hub and reads the tray again; the cloud
    // links are read once a run.
    void appearingStartsTheHubAndLoadsLinksOnce()
    {
        // Writes the index straight to the file the cloud store reads, past the store itself, so
        // the store can only learn of it by reading again. index(2) gives the ids s0 and s1.
        auto index = [&](int links) {
            QJsonArray array;
            for (int i = 0; i < links; ++i)
                array.append(CloudShareResult{QStringLiteral("s%1").arg(i),
                                              QUrl(QStringLiteral("https://share.example/s")),
                                              QStringLiteral("a.txt"),
                                              QDateTime::currentDateTimeUtc().addDays(1),
                                              {},
                                              {},
                                              std::nullopt,
                                              1}
                                 .toJson());
            return JsonFile::writeArray(m_rig->cloud.indexPath(), array);
        };
        QVERIFY(index(1));
        const TrayFile file = m_rig->addToTray(QStringLiteral("a.txt"), "a");
        // The stored copy goes while the tray still lists the file, so the empty tray below shows
        // that appearing made the tray look at its folder again.
        QVERIFY(QFile::remove(m_rig->tray.storedPath(file)));
        m_rig->actions.viewAppeared();
        QTRY_VERIFY(m_rig->hub.isRunning());
        QCOMPARE(m_rig->cloud.links().size(), 1);
        QVERIFY(m_rig->tray.items().isEmpty());
        // Two links are on disk now; a second read would make the count below 2 instead of 1.
        QVERIFY(index(2));
        m_rig->actions.viewAppeared();
        QCOMPARE(m_rig->cloud.links().size(), 1);
    }

    // The link, the password and the recipients reach the clipboard in one
    // concealed write, which the program's own history leaves out.
    void worldwideLinkIsCopiedConcealed_data()
    {
        QTest::addColumn<QString>("emails");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("two recipients") << QStringLiteral("ann@example.com, bob@example.com")
                                        << QStringLiteral("Emailed: ann@example.com, bob@example.com");
        QTest::newRow("nobody e-mailed") << QString() << QStringLiteral("Password: hunter22");
    }

    void worldwideLinkIsCopiedConcealed()
    {
        QFETCH(QString, emails);
        QFETCH(QString, lastLine);
        const TrayFile file = m_rig->addToTray(QStringLiteral("plan.pdf"), "%PDF plan");
        // Counts below are relative to this one, so they hold whatever the history already has.
        const qsizetype kept = m_rig->clipboard.items().size();
        m_rig->pasteboard.setString(QStringLiteral("copied before %1").arg(emails));
        QTRY_COMPARE(m_rig->clipboard.items().size(), kept + 1);
        // Taken after the first text has reached the history, so the write made by share() is the
        // only one between this count and the check for changes + 1.
        const qint64 changes = m_rig->pasteboard.changeCount();

        m_rig->actions.share(file.id, true, QStringLiteral("hunter22"), emails);
        QTRY_COMPARE(m_copied.size(), 1);
        QCOMPARE(m_rig->cloud.links().size(), 1);
        const CloudShareResult link = m_rig->cloud.links().constFirst();
        QCOMPARE(m_copied.constFirst(), link.id);
        QCOMPARE(link.trayItemID, std::optional<QString>(file.id));
        // Splitting an empty string still gives one empty part, so constFirst() and constLast()
        // have an element even if nothing was copied, and the test fails on a comparison.
        const QStringList lines = m_rig->pasteboard.readString().value_or(QString()).split(QLatin1Char('\n'));
        QCOMPARE(lines.constFirst(), link.url.toString());
        QCOMPARE(lines.value(1), QStringLiteral("Password: hunter22"));
        QCOMPARE(lines.constLast(), lastLine);
        QCOMPARE(lines.size(), emails.isEmpty() ? 2 : 3);
        QVERIFY(m_rig->pasteboard.types().contains(Pasteboard::concealedType));
        // Text and concealed type must arrive in a single write; marking the text in a second one
        // would give changes + 2.
        QCOMPARE(m_rig->pasteboard.changeCount(), changes + 1);

        // Something copied afterwards is taken, so the history did look.
        m_rig->pasteboard.setString(QStringLiteral("copied after %1").arg(emails));
        // The texts copied before and after the share make kept + 2; a recorded share would be a
        // third entry. The loop then looks at the texts, as a count does not tell which entries
        // came in.
        QTRY_COMPARE(m_rig->clipboard.items().size(), kept + 2);
        for (const ClipboardItem& item : m_rig->clipboard.items())
            QVERIFY(!item.text.value_or(QString()).contains(QStringLiteral("hunter22")));
        QCOMPARE(m_rig->actions.sharedWorldwide(), QStringList{file.id});
    }

    void refusedUploadCopiesNothing()
    {
        const TrayFile file = m_rig->addToTray(QStringLiteral("a.txt"), "a");
        m_rig->service.script(uploadPath, {413, R"({"code":"file_too_large"})"});
        const qint64 changes = m_rig->pasteboard.changeCount();
        m_rig->actions.share(file.id, true, QStringLiteral("hunter22"), {});
        // This wait relies on share() making the store busy before it returns. If the upload began
        // later, the wait would end at once and the error would not be there yet.
        QTRY_VERIFY(!m_rig->cloud.busy());
        QCOMPARE(m_rig->cloud.lastError(),
                 std::optional<QString>(QStringLiteral("File is too large for your Share plan.")));
        QCOMPARE(m_rig->pasteboard.changeCount(), changes);
        QVERIFY(m_copied.isEmpty());
    }

    void wifiLinkIsCopiedAndServed()
    {
        QVERIFY(m_rig->hubRunning());
        const TrayFile file = m_rig->addToTray(QStringLiteral("song notes.txt"), "la la la");
        m_rig->actions.share(file.id, false, {}, {});
        QCOMPARE(m_rig->hub.shareLinks().size(), 1);
        const LocalHub::ShareLink link = m_rig->hub.shareLinks().constFirst();
        QCOMPARE(m_copied, QStringList{link.id});
        const QString copied = m_rig->pasteboard.readString().value_or(QString());
        QVERIFY(!m_rig->pasteboard.types().contains(Pasteboard::concealedType));
        // The copied text must work as an address just as it stands, even though the file's name
        // has a space in it.
        QCOMPARE(httpGet(copied), QByteArray("la la la"));
        // The tray's own "Share link" learns whether one was made.
        QVERIFY(!m_rig->actions.shareWifiLink(QStringLiteral("no such file")));
        QVERIFY(m_rig->actions.shareWifiLink(file.id));
        // A second request for the same file makes a second link and does not hand back the first.
        QCOMPARE(m_rig->hub.shareLinks().size(), 2);
    }

    // A folder in the tray gets no link of either kind: nothing is served,
    // uploaded or copied.
    void foldersAreNotShared()
    {
        QVERIFY(m_rig->hubRunning());
        const QString folder = m_rig->files.filePath(QStringLiteral("Photos"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        m_rig->tray.ingest({QUrl::fromLocalFile(folder)});
        QCOMPARE(m_rig->tray.items().size(), 1);
        const TrayFile file = m_rig->tray.items().constFirst();
        QVERIFY(m_rig->tray.copying());
        QVERIFY(m_rig->tray.isFolder(file)); // known before the copy is in
        QVERIFY(QTest::qWaitFor([&] { return !m_rig->tray.copying(); }, 15000));
        // The finished copy leaves the item equal to what it was, so the value taken earlier can
        // still be used.
        QCOMPARE(m_rig->tray.items(), QList<TrayFile>{file});
        QVERIFY(m_rig->tray.isFolder(file));
        const qint64 changes = m_rig->pasteboard.changeCount();
        QVERIFY(!m_rig->actions.shareWifiLink(file.id));
        m_rig->actions.share(file.id, false, {}, {});
        m_rig->actions.share(file.id, true, QStringLiteral("hunter22"), {});
        // No wait is needed here, as an accepted upload makes the store busy within the call.
        QVERIFY(!m_rig->cloud.busy());
        QVERIFY(m_rig->hub.shareLinks().isEmpty());
        QVERIFY(m_rig->service.requests().isEmpty());
        QCOMPARE(m_rig->pasteboard.changeCount(), changes);
        QVERIFY(m_rig->actions.linkToShow().isEmpty());
    }

    // A file whose copy is not in yet is neither linked nor sent; once it
    // is in, it is.
    void filesBeingCopiedAreNotShared()
    {
        QVERIFY(m_rig->hubRunning());
        const QString path = m_rig->files.filePath(QStringLiteral("late.txt"));
        QFile source(path);
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write("late") == 4);
        source.close();
        m_rig->tray.ingest({QUrl::fromLocalFile(path)});
        QCOMPARE(m_rig->tray.items().size(), 1);
        const TrayFile file = m_rig->tray.items().constFirst();
        // Nothing that runs the event loop may be put between ingest() and the refusals below, or
        // the copy could finish and the file would rightly be shared.
        QVERIFY(m_rig->tray.isCopying(file.id));
        QVERIFY(!m_rig->tray.isFolder(file));
        const qint64 changes = m_rig->pasteboard.changeCount();
        QVERIFY(!m_rig->actions.shareWifiLink(file.id));
        m_rig->actions.share(file.id, false, {}, {});
        m_rig->actions.share(file.id, true, QStringLiteral("hunter22"), {});
        QVERIFY(!m_rig->cloud.busy());
        QVERIFY(m_rig->hub.shareLinks().isEmpty());
        QVERIFY(m_rig->service.requests().isEmpty());
        QCOMPARE(m_rig->pasteboard.changeCount(), changes);

        QVERIFY(QTest::qWaitFor([&] { return !m_rig->tray.copying(); }, 15000));
        QVERIFY(m_rig->actions.shareWifiLink(file.id));
        QCOMPARE(httpGet(m_rig->hub.shareLinks().constFirst().url.toString()), QByteArray("late"));
    }

    // A Wi-Fi link waits for the share view to show it, once.
    void newWifiLinkIsToBeShownOnce()
    {
        QVERIFY(m_rig->hubRunning());
        const TrayFile file = m_rig->addToTray(QStringLiteral("a.txt"), "a");
        QSignalSpy changes(&m_rig->actions, &ShareActions::linkToShowChanged);
        QVERIFY(m_rig->actions.shareWifiLink(file.id));
        const QString made = m_rig->hub.shareLinks().constFirst().id;
        QCOMPARE(m_rig->actions.linkToShow(), made);
        QCOMPARE(m_rig->actions.takeLinkToShow(), made);
        QCOMPARE(m_rig->actions.takeLinkToShow(), QString());
        // One signal for the link being set and one for the first take clearing it; taking again
        // when nothing waits sends none.
        QCOMPARE(changes.size(), 2);
    }

    // Deleting a file takes the links of the mode it is deleted in along,
    // and leaves the others.
    void deleteTrayItemFollowsTheMode_data()
    {
        QTest::addColumn<bool>("worldwide");
        QTest::newRow("Wi-Fi") << false;
        QTest::newRow("worldwide") << true;
    }

    void deleteTrayItemFollowsTheMode()
    {
        QFETCH(bool, worldwide);
        QVERIFY(m_rig->hubRunning());
        const TrayFile file = m_rig->addToTray(QStringLiteral("a.txt"), "a");
        const TrayFile other = m_rig->addToTray(QStringLiteral("b.txt"), "b");
        // Both files get a link of each kind, two in the cloud and two on the hub. The second
        // upload is asked for without waiting for the first.
        for (const TrayFile& shared : {file, other}) {
            m_rig->actions.share(shared.id, false, {}, {});
            m_rig->actions.share(shared.id, true, QStringLiteral("hunter22"), {});
        }
        QTRY_COMPARE(m_rig->cloud.links().size(), 2);
        QCOMPARE(m_rig->hub.shareLinks().size(), 2);

        m_rig->actions.deleteTrayItem(file.id, worldwide);
        // The link counts below are read without a wait of their own, so the links must be gone no
        // later than the file.
        QTRY_VERIFY(!m_rig->tray.item(file.id));
        QVERIFY(m_rig->tray.item(other.id));
        QCOMPARE(m_rig->cloud.links().size(), worldwide ? 1 : 2);
        QCOMPARE(m_rig->hub.shareLinks().size(), worldwide ? 2 : 1);
        // The pattern fits requests about one share and leaves out the two uploads, so only the
        // deletion can be counted.
        QCOMPARE(m_rig->service.requests(QStringLiteral("api/share/share-.*")).size(), worldwide ? 1 : 0);
        // In the Wi-Fi row the deleted file's cloud link still exists, yet its id is not listed:
        // the list holds only files still in the tray.
        QCOMPARE(m_rig->actions.sharedWorldwide(), QStringList{other.id});
    }
};

TESSERMOOR_TEST_MAIN(ShareActionsTests)
#include "ShareActionsTests.moc"
