// The local hub attached to a mixer engine on a fake audio server with 20
// playing applications, for bench/hub_load. Prints "<port> <key> <status
// body bytes> <reader threads>" once the hub is ready, then serves until
// killed.
#include "Hub/HubFixtures.h"
#include "Hub/LocalHub.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<FakeMixer::App> apps;
    for (int i = 0; i < 20; ++i)
        apps.append({QStringLiteral("org.example.app%1").arg(i), QStringLiteral("Application %1").arg(i)});
    FakeMixer mixer(apps);
    FakeNetworkInterfaces interfaces;
    QTemporaryDir folder;
    Preferences preferences(folder.filePath(QStringLiteral("hub.conf")));
    LocalHub hub(interfaces, preferences);
    hub.attach(mixer.engine.get());
    QObject::connect(&hub, &LocalHub::baseURLChanged, &app, [&] {
        if (!hub.baseURL())
            return;
        std::printf("%d %s %lld %d\n", hub.baseURL()->port(), qPrintable(hub.pairingKey()),
                    static_cast<long long>(hub.server().statusJSON().size()), HubServer::readerThreads);
        std::fflush(stdout);
    });
    hub.start();
    return QCoreApplication::exec();
}
