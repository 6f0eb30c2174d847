// The share and companion modules against a fake web service on loopback:
// worldwide and Wi-Fi links, an upload under way, a refused upload; the
// companion starting, live with its codes, and offline.
#include "tests/scenes/Scene.h"

#include "Share/CloudShare.h"
#include "Share/ShareActions.h"
#include "UI/IslandChrome.h"
#include "app/AppServices.h"
#include "support/FakePlatform.h"
#include "support/FakeWebService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtCore/qtestsupport_core.h>
#include <QQuickItem>
#include <QtTest>

namespace {

// serviceFor gives these bytes to the fake service and, as text, to the preferences, so both sides
// agree. Scenes that pass `withSecret` as false leave the preference unset.
const QByteArray secret = "scene-secret";

// A web service for the scene, living as long as the program, set up as
// the share and relay service of `stage`.
FakeWebService& serviceFor(SceneStage& stage, bool withSecret = true)
{
    // Owned by the application object, so the returned reference stays valid after this call and a
    // scene can go on scripting replies on it.
    auto* service = new FakeWebService(QCoreApplication::instance());
    service->setSecret(secret);
    // The address comes from the running fake, so the service must exist first. The stores are
    // already built when `setUp` runs, so this changes a preference under live stores.
    stage.services.preferences().setValue(CloudShare::baseKey, service->baseUrl().toString());
    if (withSecret)
        stage.services.preferences().setValue(CloudShare::secretKey, QString::fromUtf8(secret));
    return *service;
}

// Files in the tray, newest first as listed.
void fillTray(SceneStage& stage, const QStringList& names)
{
    QDir home = QDir::home();
    home.mkpath(QStringLiteral("Desktop"));
    QList<QUrl> files;
    for (const QString& name : names) {
        QFile file(home.filePath(QStringLiteral("Desktop/") + name));
        // `files` does not hold this file yet, so three names give sizes of 4096, 8192 and 12288
        // bytes.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(4096 * (files.size() + 1), 'x'));
        // Prepending reverses the names: the first name ends up last in `files`, is ingested last
        // and so heads a list that is newest first.
        files.prepend(QUrl::fromLocalFile(file.fileName()));
    }
    // One call for each file, not one for the whole list, so the files arrive in a known order.
    for (const QUrl& file : files)
        stage.services.fileTray().ingest({file});
    // Copying can go on after ingest returns. The result of the wait is dropped: after 15 seconds
    // the scene goes on with what the tray holds.
    QTest::qWaitFor([&stage] { return !stage.services.fileTray().copying(); }, 15000);
}

// Share calls take ids, so this looks one up by the file's original name. The first match in the
// tray's order wins, and an unknown name gives an empty id, so call it once fillTray has returned.
QString trayID(SceneStage& stage, const QString& name)
{
    for (const TrayFile& file : stage.services.fileTray().items())
        if (file.originalName == name)
            return file.id;
    return {};
}

// Lets the scene's work finish before the picture; says so when it did not.
void waitUntil(const std::function<bool()>& done)
{
    // The wait keeps the event loop running, so replies and views move on between checks. A
    // timeout after 10 seconds only logs: the picture is still taken, and the exit code does not
    // show it.
    if (!QTest::qWaitFor(done, 10000))
        qWarning("the scene did not reach its state");
}

// Works only from `shown`: before that the stage has no window, item() returns null and the call
// does nothing. A misspelt property name fails quietly too, as QObject then just adds a dynamic
// property.
void setView(SceneStage& stage, const char* property, const QVariant& value)
{
    if (QQuickItem* view = stage.item(QStringLiteral("shareView")))
        view->setProperty(property, value);
}

// Scenes pick files by index: 0 is the report, 1 the archive, 2 the recording. `mid(0, 1)` takes
// the report alone. Reordering the names changes which file each scene shares.
const QStringList trayNames{QStringLiteral("Quarterly report.pdf"), QStringLiteral("Holiday photos.zip"),
                            QStringLiteral("Demo recording.mov")};

// A service and three files in the tray.
void serviceAndTray(SceneStage& stage)
{
    serviceFor(stage);
    fillTray(stage, trayNames);
}

const SceneRegistration shareWorldwide{{
    .name = QStringLiteral("share-worldwide"),
    .module = IslandModule::Share,
    .setUp = serviceAndTray,
    .shown =
        [](SceneStage& stage) {
            // The view's fields get the same values that go to share() as arguments, so the
            // picture shows a form that matches the link.
            setView(stage, "password", QStringLiteral("sunrise42"));
            setView(stage, "emails", QStringLiteral("ann@example.com"));
            stage.services.shareActions().share(trayID(stage, trayNames[0]), true, QStringLiteral("sunrise42"),
                                                QStringLiteral("ann@example.com"));
            // Without this the picture could catch the upload half way instead of the finished
            // link.
            waitUntil([&] { return !stage.services.cloud().busy(); });
        },
}};

// No share server yet: the worldwide mode asks for one, after a refused address.
const SceneRegistration shareConnect{{
    .name = QStringLiteral("share-connect"),
    .module = IslandModule::Share,
    .setUp =
        [](SceneStage& stage) {
            // The address is set but no secret, which sets this scene apart from those that can
            // upload.
            serviceFor(stage, false);
            fillTray(stage, trayNames.mid(0, 1));
        },
    .shown =
        [](SceneStage& stage) {
            // Nothing is waited for here, so the outcome has to appear within the 800 ms that
            // shoot() lets pass after `shown`.
            stage.services.cloud().connector()->connectTo(QStringLiteral("http://share.example.org"),
                                                          QStringLiteral("token"));
        },
}};

const SceneRegistration shareWifi{{
    .name = QStringLiteral("share-wifi"),
    .module = IslandModule::Share,
    .setUp = serviceAndTray,
    .shown =
        [](SceneStage& stage) {
            setView(stage, "worldwide", false);
            // This scene does not start the hub itself; it leaves worldwide mode and waits for the
            // hub to run before it asks for Wi-Fi links.
            waitUntil([&] { return stage.services.hub().isRunning(); });
            stage.services.shareActions().share(trayID(stage, trayNames[1]), false, {}, {});
            stage.services.shareActions().share(trayID(stage, trayNames[2]), false, {}, {});
        },
}};

// A folder beside a file: the folder has no link button and says why.
const SceneRegistration shareFolder{{
    .name = QStringLiteral("share-folder"),
    .module = IslandModule::Share,
    .setUp =
        [](SceneStage& stage) {
            serviceFor(stage);
            fillTray(stage, trayNames.mid(0, 1));
            QDir home = QDir::home();
            home.mkpath(QStringLiteral("Desktop/Project sources/src"));
            // Ingested after fillTray has returned, so the folder is the later arrival of the two.
            stage.services.fileTray().ingest({QUrl::fromLocalFile(home.filePath(QStringLiteral("Desktop/Project sources")))});
        },
}};

// "Share link" from the files module: Wi-Fi mode, the new link highlighted.
const SceneRegistration shareNewLink{{
    .name = QStringLiteral("share-new-link"),
    .module = IslandModule::Files,
    .setUp = serviceAndTray,
    .shown =
        [](SceneStage& stage) {
            waitUntil([&] {
                // Called again at each check, so a start that did not take is retried until the
                // hub runs or 10 seconds have passed.
                stage.services.hub().start();
                return stage.services.hub().isRunning();
            });
            stage.services.shareActions().shareWifiLink(trayID(stage, trayNames[1]));
            stage.services.shareActions().shareWifiLink(trayID(stage, trayNames[2]));
            // The links are made while the files module is still active; only then does the island
            // switch, so the share view opens with them already there.
            stage.services.chrome().setActiveModule(IslandModule::Share);
            // The view may come into being only after the switch. item() falls back to a hidden
            // match, so this waits for the view to exist, not for it to be visible.
            waitUntil([&] { return stage.item(QStringLiteral("shareView")) != nullptr; });
        },
}};

const SceneRegistration shareBusy{{
    .name = QStringLiteral("share-busy"),
    .module = IslandModule::Share,
    .setUp =
        [](SceneStage& stage) {
            serviceFor(stage).script(QStringLiteral("api/share/upload"), {0, {}, 60000});
            fillTray(stage, trayNames);
        },
    .shown =
        [](SceneStage& stage) {
            setView(stage, "password", QStringLiteral("sunrise42"));
            // No wait follows, unlike in the other worldwide scenes: the picture is wanted while
            // the upload is still under way.
            stage.services.shareActions().share(trayID(stage, trayNames[2]), true, QStringLiteral("sunrise42"), {});
        },
}};

const SceneRegistration shareError{{
    .name = QStringLiteral("share-error"),
    .module = IslandModule::Share,
    .setUp =
        [](SceneStage& stage) {
            serviceFor(stage).script(QStringLiteral("api/share/upload"), {413, R"({"code":"file_too_large"})"});
            fillTray(stage, trayNames.mid(0, 1));
        },
    .shown =
        [](SceneStage& stage) {
            setView(stage, "password", QStringLiteral("sunrise42"));
            stage.services.shareActions().share(trayID(stage, trayNames[0]), true, QStringLiteral("sunrise42"), {});
            // Waits for the store to be idle rather than for a link, because a refused upload
            // never yields one.
            waitUntil([&] { return !stage.services.cloud().busy(); });
        },
}};

const SceneRegistration companionStarting{{
    .name = QStringLiteral("companion-starting"),
    .module = IslandModule::Companion,
    .setUp =
        [](SceneStage& stage) {
            // Scripted in `setUp`, before shoot() builds the views, so the reply is in place
            // before they can lead to a session request.
            serviceFor(stage).script(QStringLiteral("api/companion/session"), {0, {}, 60000});
        },
    .shown = {},
}};

const SceneRegistration companionLive{{
    .name = QStringLiteral("companion-live"),
    .module = IslandModule::Companion,
    .setUp = [](SceneStage& stage) { serviceFor(stage); },
    .shown =
        [](SceneStage& stage) {
            // Either side can be ready first, so both are required; otherwise the picture could
            // show only one of them.
            waitUntil([&] { return stage.services.relay().isLive() && stage.services.hub().isRunning(); });
        },
}};

// With no secret stored and no `shown` step, the picture is what the view reaches by itself in the
// first 1500 ms.
const SceneRegistration companionOffline{{
    .name = QStringLiteral("companion-offline"),
    .module = IslandModule::Companion,
    .setUp = [](SceneStage& stage) { serviceFor(stage, false); },
    .shown = {},
}};

} // namespace
