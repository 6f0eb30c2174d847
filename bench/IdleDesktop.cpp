// A desktop whose mixer does nothing, publishing it through the relay with
// the program's own CompanionRelay, for bench/server_load.
//   server_idle_desktop state
//       prints the state such a desktop pushes (20 applications), one line;
//   server_idle_desktop BASE-URL TOKEN SECONDS [phone]
//       syncs with the service at BASE-URL for SECONDS once the session is
//       live and prints "<syncs per second> <syncs>"; with "phone", a phone
//       asks for the status every 1.5 s as the phone page does.
#include "Alerts/NotchInboxStore.h"
#include "Companion/CompanionRelay.h"
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "support/FakeSystemNotifications.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

// Twenty applications that never change; counts the states pushed.
class StillMixer : public CompanionMixer {
public:
    mutable int pushed = 0;

    bool exists() const override { return true; }
    QList<App> apps() const override
    {
        ++pushed; // once per state built, that is per sync
        QList<App> list;
        for (int i = 0; i < 20; ++i)
            list.append({QStringLiteral("org.example.app%1").arg(i), QStringLiteral("Application %1").arg(i), 0.8f, false});
        return list;
    }
    float systemVolume() const override { return 0.5f; }
    bool systemMuted() const override { return false; }
    void applyVolume(float, const QString&) override { }
    void applySystemVolume(float) override { }
    void toggleMute(const QString&) override { }
    void toggleSystemMute() override { }
};

// Asks for the status through the session's public address, as the phone
// page does.
void askStatus(QNetworkAccessManager& network, const QUrl& pageUrl)
{
    const QString key = QUrlQuery(pageUrl.fragment()).queryItemValue(QStringLiteral("k"));
    QUrl api = pageUrl;
    api.setFragment({});
    api.setPath(api.path() + QStringLiteral("/api/status"));
    QNetworkRequest request(api);
    request.setRawHeader("X-Tessermoor-Key", key.toUtf8());
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("state")) {
        std::printf("%s\n", StillMixer().stateJSON(CompanionMixer::Numbers::Widened).constData());
        return 0;
    }
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: server_idle_desktop state | BASE-URL TOKEN SECONDS [phone]\n");
        return 2;
    }
    const int seconds = args[3].toInt();
    const bool phone = args.value(4) == QLatin1String("phone");

    QTemporaryDir folder;
    Preferences preferences(folder.filePath(QStringLiteral("desktop.conf")));
    preferences.setValue(CloudShare::baseKey, args[1]);
    preferences.setValue(CloudShare::secretKey, args[2]);
    FakeSystemNotifications notifications;
    NotchInboxStore inbox(notifications);
    CloudShare share({&preferences, &inbox, [] { return QDateTime::currentDateTimeUtc(); }});
    CompanionRelay relay(share);
    auto owned = std::make_unique<StillMixer>();
    StillMixer* mixer = owned.get();
    relay.setMixer(std::move(owned));

    QNetworkAccessManager phoneNetwork;
    QTimer phoneTimer;
    QElapsedTimer clock;
    int startCount = 0;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &app, [&] {
        const int syncs = mixer->pushed - startCount;
        std::printf("%.3f %d\n", syncs * 1000.0 / double(clock.elapsed()), syncs);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    QObject::connect(&relay, &CompanionRelay::isLiveChanged, &app, [&] {
        if (!relay.isLive() || clock.isValid())
            return;
        if (phone && relay.publicURL()) {
            const QUrl page = *relay.publicURL();
            askStatus(phoneNetwork, page);
            QObject::connect(&phoneTimer, &QTimer::timeout, &app, [&, page] { askStatus(phoneNetwork, page); });
            phoneTimer.start(1500);
        }
        startCount = mixer->pushed;
        clock.start();
        end.start(seconds * 1000);
    });
    QObject::connect(&relay, &CompanionRelay::lastErrorChanged, &app, [&] {
        if (relay.lastError())
            std::fprintf(stderr, "relay: %s\n", qPrintable(*relay.lastError()));
    });
    relay.start();
    return QCoreApplication::exec();
}
