// The phone page in headless Chromium, driven over the DevTools protocol,
// against a hub attached to a mixer engine on a fake audio server.
#include "Hub/LocalHub.h"
#include "HubFixtures.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWebSocket>

namespace {

// Loads the phone page in a real headless browser and checks both sides of it: what the page
// shows, and what the hub and mixer do when its controls are used. Scripts go out over a WebSocket
// and their JSON results come back as rows. Network events arrive on the same socket and pile up
// in one list, which the tests search for the requests the page sent. That list, the browser, the
// loaded page and the mixer state carry over from test to test, so the order of the test slots
// matters.
const QString chromium = QStringLiteral("/usr/bin/chromium");

// A DevTools protocol session with one page: commands and their replies,
// and the events the page reports, in order.
class DevTools : public QObject {
public:
    // False if the socket isn't connected within ten seconds. The wait runs the event loop, which
    // is also what delivers incoming messages to the handler connected here.
    bool open(const QUrl& url)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            // Replies echo the id of their command, and events have none. Replies are stored by id
            // because events and other replies may arrive between a command and its answer.
            if (message.contains(QLatin1String("id")))
                m_replies.insert(message[QLatin1String("id")].toInt(), message);
            else
                events.append(message);
        });
        m_socket.open(url);
        return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    // Sent to the page's session once there is one, else to the browser.
    QJsonObject call(const QString& method, const QJsonObject& params = {})
    {
        // Browser and page commands draw from one counter, so an id stays unique across both on
        // the shared socket.
        const int id = m_nextId++;
        QJsonObject message{
            {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
        if (!sessionId.isEmpty())
            message.insert(QStringLiteral("sessionId"), sessionId);
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        // Gives an empty object on timeout. A command the browser rejects still gets a reply, but
        // one with an "error" and no "result", so callers that look inside "result" find undefined
        // either way.
        if (!QTest::qWaitFor([&] { return m_replies.contains(id); }, 10000))
            return {};
        return m_replies.take(id);
    }

    // The value of a script expression evaluated in the page.
    QJsonValue evaluate(const QString& expression)
    {
        // Without returnByValue an object or array would come back as a remote handle instead of
        // its JSON value. A timeout, or a script that throws, yields an undefined or empty value
        // instead of failing, so callers can poll while a page is still loading.
        const QJsonObject reply
            = call(QStringLiteral("Runtime.evaluate"),
                   {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}});
        return reply[QLatin1String("result")][QLatin1String("result")][QLatin1String("value")];
    }

    // The requests the page sent to `path` (method, post data, headers).
    QList<QJsonObject> requestsTo(const QString& path) const
    {
        // Results are in the order the events arrived and cover the whole session, including pages
        // loaded by earlier tests. Only the path is compared, so a query or fragment doesn't
        // prevent a match.
        QList<QJsonObject> found;
        for (const QJsonObject& event : events) {
            const QJsonObject request = event[QLatin1String("params")][QLatin1String("request")].toObject();
            if (event[QLatin1String("method")] == QLatin1String("Network.requestWillBeSent")
                && QUrl(request[QLatin1String("url")].toString()).path() == path)
                found.append(request);
        }
        return found;
    }

    // Never cleared, so request counts in later tests include those of earlier ones.
    QList<QJsonObject> events;
    // Empty until the page target is attached. Until then commands address the browser itself,
    // which is where targets are created and attached.
    QString sessionId;

private:
    QWebSocket m_socket;
    QHash<int, QJsonObject> m_replies;
    int m_nextId = 1;
};

// The rows as the page shows them: name text, number of elements inside the
// name, button text and slider value.
const QString rowsScript = QStringLiteral(
    "JSON.stringify([...document.querySelectorAll('.row')].map(r => [r.children[0].textContent, "
    "r.children[0].children.length, r.querySelector('button').textContent, r.querySelector('input').value]))");

// Empty while the page has no rows or the script gives no string, so waits can poll on the size.
// Each call reads the page afresh.
QJsonArray rows(DevTools& page)
{
    return QJsonDocument::fromJson(page.evaluate(rowsScript).toString().toUtf8()).array();
}

// An expected row in the shape rowsScript produces, such as ["Player", 0, "Mute", "1"]. The fixed
// 0 says that the name holds no child elements, meaning it was put in as text. The slider value is
// a string, as the DOM reports it.
QJsonArray row(const QString& name, const QString& button, const QString& value)
{
    return {name, 0, button, value};
}

} // namespace

// Qt Test runs the private slots in declaration order, and later ones build on earlier ones: the
// control tests use the page that listsSystemAndAppsWithNamesAsText leaves open. Put a new test
// that navigates or sends requests where it doesn't upset those that follow.
class PhonePageTests : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeNetworkInterfaces m_interfaces;
    // Members are destroyed in reverse order, so the hubs go before the mixer, preferences and
    // interfaces they were given, and the temporary directory goes last.
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<FakeMixer> m_mixer;
    std::unique_ptr<LocalHub> m_hub;
    std::unique_ptr<LocalHub> m_bare;
    QProcess m_browser;
    DevTools m_page;

    QString pageURL(const LocalHub& hub) const
    {
        return QStringLiteral("http://127.0.0.1:%1/#k=%2").arg(hub.baseURL()->port()).arg(hub.pairingKey());
    }

    // Index of the first row with this name, or -1. Row 0 is the system row, so an app's index
    // must be above 0.
    int rowOf(const QString& name)
    {
        const QJsonArray shown = rows(m_page);
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (shown[i][0] == name)
                return int(i);
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(chromium))
            QSKIP("chromium is not installed (scripts/test installs it)");
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("hub.conf")));
        m_mixer = std::make_unique<FakeMixer>(QList<FakeMixer::App>{
            {QStringLiteral("com.example.markup"), QStringLiteral("<b>Bold</b> & <img src=x onerror=alert(1)>")},
            {QStringLiteral("com.example.player"), QStringLiteral("Player")}});
        m_hub = std::make_unique<LocalHub>(m_interfaces, *m_preferences);
        // Only m_hub gets the engine, which the mixer goes on owning. m_bare stays without one for
        // the first test.
        m_hub->attach(m_mixer->engine.get());
        m_bare = std::make_unique<LocalHub>(m_interfaces, *m_preferences);
        for (LocalHub* hub : {m_hub.get(), m_bare.get()}) {
            hub->start();
            QVERIFY(QTest::qWaitFor([hub] { return hub->isRunning(); }, 15000));
        }

        const QString profile = m_dir.filePath(QStringLiteral("chromium"));
        QDir().mkpath(profile);
        m_browser.setStandardOutputFile(profile + QStringLiteral("/output.log"));
        m_browser.setStandardErrorFile(profile + QStringLiteral("/output.log"), QIODevice::Append);
        // Port 0 lets the browser pick a free port, and the fresh profile directory means the port
        // file read below can't be left over from another run.
        m_browser.start(chromium,
                        {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                         QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                         QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--user-data-dir=") + profile,
                         QStringLiteral("--remote-debugging-port=0"), QStringLiteral("about:blank")});
        QVERIFY(m_browser.waitForStarted());
        // Chromium writes the port it chose, and the browser's socket path, here.
        QFile activePort(profile + QStringLiteral("/DevToolsActivePort"));
        // The size is 0 while the file doesn't exist, so this waits for both its creation and its
        // content.
        QVERIFY(QTest::qWaitFor([&] { return activePort.size() > 0; }, 30000));
        QVERIFY(activePort.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = activePort.readAll().split('\n');
        QVERIFY(lines.size() >= 2);
        QVERIFY(m_page.open(QUrl(
            QStringLiteral("ws://127.0.0.1:%1%2").arg(QString::fromLatin1(lines[0]), QString::fromLatin1(lines[1])))));

        // One page target, attached with a flat session, so its events come here.
        const QJsonObject target = m_page.call(QStringLiteral("Target.createTarget"),
                                               {{QStringLiteral("url"), QStringLiteral("about:blank")}});
        const QString targetId = target[QLatin1String("result")][QLatin1String("targetId")].toString();
        QVERIFY(!targetId.isEmpty());
        const QJsonObject attached
            = m_page.call(QStringLiteral("Target.attachToTarget"),
                          {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}});
        m_page.sessionId = attached[QLatin1String("result")][QLatin1String("sessionId")].toString();
        QVERIFY(!m_page.sessionId.isEmpty());
        // Requests are reported only from here on, so this has to come before the first
        // navigation.
        m_page.call(QStringLiteral("Network.enable"));
        m_page.call(QStringLiteral("Page.enable"));
    }

    void cleanupTestCase()
    {
        // Nothing to stop if setup was skipped or failed before the browser started.
        if (m_browser.state() == QProcess::NotRunning)
            return;
        m_browser.terminate();
        if (!m_browser.waitForFinished(5000))
            m_browser.kill();
        // Waits for the process to end after a kill, and returns at once if it has already
        // finished.
        m_browser.waitForFinished(5000);
    }

    void withoutEngineShowsOnlySystemAtFullVolume()
    {
        m_page.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), pageURL(*m_bare)}});
        QVERIFY(QTest::qWaitFor([&] { return rows(m_page).size() == 1; }, 10000));
        QCOMPARE(rows(m_page), QJsonArray{row(QStringLiteral("System"), QStringLiteral("Mute"), QStringLiteral("1"))});
        QCOMPARE(m_page.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("Tessermoor"));
    }

    void listsSystemAndAppsWithNamesAsText()
    {
        m_page.call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), pageURL(*m_hub)}});
        // Three rows also tell this page apart from the previous test's, which had one and may
        // still be showing just after the navigation.
        QVERIFY(QTest::qWaitFor([&] { return rows(m_page).size() == 3; }, 10000));
        const QJsonArray shown = rows(m_page);
        QCOMPARE(shown[0], row(QStringLiteral("System"), QStringLiteral("Mute"), QStringLiteral("0.5")));
        // The two apps may come in either order. Had the markup been parsed, its name would
        // contain two elements, b and img, and its text would lack the tags, so the row wouldn't
        // match.
        QJsonArray apps = {shown[1], shown[2]};
        QVERIFY(apps.contains(row(QStringLiteral("<b>Bold</b> & <img src=x onerror=alert(1)>"), QStringLiteral("Mute"),
                                  QStringLiteral("1"))));
        QVERIFY(apps.contains(row(QStringLiteral("Player"), QStringLiteral("Mute"), QStringLiteral("1"))));
        // Every status request carries the key, and only in its header.
        const QList<QJsonObject> polls = m_page.requestsTo(QStringLiteral("/api/status"));
        // The log may still hold requests from the previous test's page, so the newest one is
        // examined.
        QVERIFY(!polls.isEmpty());
        QCOMPARE(polls.last()[QLatin1String("headers")][QLatin1String("X-Tessermoor-Key")].toString(),
                 m_hub->pairingKey());
        QVERIFY(!polls.last()[QLatin1String("url")].toString().contains(m_hub->pairingKey()));
    }

    void muteSendsTheIdAndFlipsAfterTheReRead()
    {
        const int player = rowOf(QStringLiteral("Player"));
        QVERIFY(player > 0);
        // Taken before the click, so the larger count at the end shows that the page asked for the
        // status again.
        const qsizetype pollsBefore = m_page.requestsTo(QStringLiteral("/api/status")).size();
        m_page.evaluate(
            QStringLiteral("document.querySelectorAll('.row')[%1].querySelector('button').click()").arg(player));
        QVERIFY(QTest::qWaitFor([&] { return !m_page.requestsTo(QStringLiteral("/api/mute")).isEmpty(); }, 15000));
        const QJsonObject mute = m_page.requestsTo(QStringLiteral("/api/mute")).first();
        QCOMPARE(mute[QLatin1String("method")].toString(), QStringLiteral("POST"));
        QCOMPARE(mute[QLatin1String("postData")].toString(), QStringLiteral(R"({"id":"com.example.player"})"));
        QCOMPARE(mute[QLatin1String("headers")][QLatin1String("Content-Type")].toString(),
                 QStringLiteral("application/json"));
        // The request is reported as soon as it is sent, before the hub has acted on it, so the
        // mixer and then the button each need their own wait.
        QVERIFY(QTest::qWaitFor([&] { return m_mixer->app(QStringLiteral("com.example.player"))->isMuted; }, 15000));
        QVERIFY(QTest::qWaitFor(
            [&] { return rows(m_page)[rowOf(QStringLiteral("Player"))][2] == QLatin1String("Unmute"); }, 5000));
        QVERIFY(m_page.requestsTo(QStringLiteral("/api/status")).size() > pollsBefore);
    }

    void systemMuteSendsSystemTrue()
    {
        m_page.evaluate(QStringLiteral("document.querySelectorAll('.row')[0].querySelector('button').click()"));
        // The player's mute from the previous test is the first of the two, and this click adds
        // the second.
        QVERIFY(QTest::qWaitFor([&] { return m_page.requestsTo(QStringLiteral("/api/mute")).size() == 2; }, 15000));
        QCOMPARE(m_page.requestsTo(QStringLiteral("/api/mute")).last()[QLatin1String("postData")].toString(),
                 QStringLiteral(R"({"system":true})"));
        QVERIFY(QTest::qWaitFor([&] { return rows(m_page)[0][2] == QLatin1String("Unmute"); }, 15000));
        QVERIFY(m_mixer->engine->systemMuted());
    }

    void releasingASliderSendsTheNumber()
    {
        const int player = rowOf(QStringLiteral("Player"));
        // Setting the value from a script fires no events, so the change event that releasing the
        // slider would cause is dispatched by hand.
        m_page.evaluate(
            QStringLiteral("(() => { const s = document.querySelectorAll('.row')[%1].querySelector('input');"
                           " s.value = '0.37'; s.dispatchEvent(new Event('change')); })()")
                .arg(player));
        QVERIFY(QTest::qWaitFor([&] { return !m_page.requestsTo(QStringLiteral("/api/volume")).isEmpty(); }, 15000));
        QCOMPARE(m_page.requestsTo(QStringLiteral("/api/volume")).first()[QLatin1String("postData")].toString(),
                 QStringLiteral(R"({"id":"com.example.player","volume":0.37})"));
        // The volume is a float. Compared with the double 0.37 it would never be equal, as the two
        // types round that number differently.
        QVERIFY(QTest::qWaitFor([&] { return m_mixer->app(QStringLiteral("com.example.player"))->volume == 0.37f; },
                                15000));
        // Moving the slider without releasing it sends nothing.
        m_page.evaluate(QStringLiteral("(() => { const s = document.querySelectorAll('.row')[0].querySelector('input');"
                                       " s.value = '0.2'; s.dispatchEvent(new Event('input')); })()"));
        // There is no event to wait for when nothing should happen, so a fixed pause gives a stray
        // request time to appear. The count stays at 1, from the release above.
        QTest::qWait(300);
        QCOMPARE(m_page.requestsTo(QStringLiteral("/api/volume")).size(), 1);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a source file,
// not a header.
TESSERMOOR_TEST_MAIN(PhonePageTests)
#include "PhonePageTests.moc"
