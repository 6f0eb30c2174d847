#pragma once

#include "Alerts/NotchInboxStore.h"
#include "Audio/MixerEngine.h"
#include "Foundation/KeyedListModel.h"
#include "Clipboard/ClipboardStore.h"
#include "Companion/CompanionRelay.h"
#include "Hub/LocalHub.h"
#include "Login/LoginItemStore.h"
#include "Media/NowPlayingStore.h"
#include "Plugins/PluginStore.h"
#include "Share/CloudShare.h"
#include "Share/ServiceConnector.h"
#include "Share/ShareActions.h"
#include "Tray/FileTrayStore.h"
#include "UI/IslandChrome.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The stores views are handed, as types of the module under their C++ names,
// so a view declares `required property MixerEngine engine` and qmllint checks
// every property and call against the store. The stores stay free of QML:
// these declarations point at them from here. Views never make one.

struct MixerEngineForeign {
    Q_GADGET
    QML_FOREIGN(MixerEngine)
    QML_NAMED_ELEMENT(MixerEngine)
    QML_UNCREATABLE("Made by the program")
};

struct IslandChromeForeign {
    Q_GADGET
    QML_FOREIGN(IslandChrome)
    QML_NAMED_ELEMENT(IslandChrome)
    QML_UNCREATABLE("Made by the program")
};

struct LoginItemStoreForeign {
    Q_GADGET
    QML_FOREIGN(LoginItemStore)
    QML_NAMED_ELEMENT(LoginItemStore)
    QML_UNCREATABLE("Made by the program")
};

struct ClipboardStoreForeign {
    Q_GADGET
    QML_FOREIGN(ClipboardStore)
    QML_NAMED_ELEMENT(ClipboardStore)
    QML_UNCREATABLE("Made by the program")
};

struct FileTrayStoreForeign {
    Q_GADGET
    QML_FOREIGN(FileTrayStore)
    QML_NAMED_ELEMENT(FileTrayStore)
    QML_UNCREATABLE("Made by the program")
};

struct CloudShareForeign {
    Q_GADGET
    QML_FOREIGN(CloudShare)
    QML_NAMED_ELEMENT(CloudShare)
    QML_UNCREATABLE("Made by the program")
};

struct ServiceConnectorForeign {
    Q_GADGET
    QML_FOREIGN(ServiceConnector)
    QML_NAMED_ELEMENT(ServiceConnector)
    QML_UNCREATABLE("Made by the program")
};

struct NotchInboxStoreForeign {
    Q_GADGET
    QML_FOREIGN(NotchInboxStore)
    QML_NAMED_ELEMENT(NotchInboxStore)
    QML_UNCREATABLE("Made by the program")
};

struct LocalHubForeign {
    Q_GADGET
    QML_FOREIGN(LocalHub)
    QML_NAMED_ELEMENT(LocalHub)
    QML_UNCREATABLE("Made by the program")
};

struct CompanionRelayForeign {
    Q_GADGET
    QML_FOREIGN(CompanionRelay)
    QML_NAMED_ELEMENT(CompanionRelay)
    QML_UNCREATABLE("Made by the program")
};

struct PluginStoreForeign {
    Q_GADGET
    QML_FOREIGN(PluginStore)
    QML_NAMED_ELEMENT(PluginStore)
    QML_UNCREATABLE("Made by the program")
};

struct NowPlayingStoreForeign {
    Q_GADGET
    QML_FOREIGN(NowPlayingStore)
    QML_NAMED_ELEMENT(NowPlayingStore)
    QML_UNCREATABLE("Made by the program")
};

struct ShareActionsForeign {
    Q_GADGET
    QML_FOREIGN(ShareActions)
    QML_NAMED_ELEMENT(ShareActions)
    QML_UNCREATABLE("Made by the program")
};

// Every list a store publishes (`engine.apps`, `clipboard.items`, …): a list
// model with a `count`.
struct KeyedListModelForeign {
    Q_GADGET
    QML_FOREIGN(KeyedListModelBase)
    QML_NAMED_ELEMENT(KeyedListModel)
    QML_UNCREATABLE("Made by the program")
};

// The track a NowPlayingStore publishes (`nowPlaying.info.title`).
struct NowPlayingInfoForeign {
    Q_GADGET
    QML_FOREIGN(NowPlayingInfo)
    QML_ANONYMOUS
};
