#pragma once

#include "Audio/MixerEngine.h"
#include "Foundation/Preferences.h"
#include "Foundation/SerialQueue.h"
#include "Alerts/NotchInboxStore.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeLoginItemService.h"
#include "support/FakePointerButtons.h"
#include "support/FakeProcessInfo.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWorkspace.h"

#include <QTemporaryDir>

// Every service the mixer engine uses, faked, with preferences in a file of
// their own and a real audio-control queue the caller can drive.
struct FakeEngineServices {
    FakeAudioHardware hardware;
    FakeProcessInfo processes;
    QTemporaryDir folder;
    Preferences preferences{folder.filePath(QStringLiteral("prefs.conf"))};
    FakeSystemNotifications notifications;
    NotchInboxStore inbox{notifications};
    FakeLoginItemService loginItems;
    FakeWorkspace workspace;
    FakePointerButtons buttons;
    SerialQueue queue{QStringLiteral("app.tessermoor.audio-control")};

    MixerEngine::Dependencies dependencies(std::function<qint64()> clock = {})
    {
        return {&hardware, &processes, &preferences, &inbox, &workspace, &buttons, &queue, std::move(clock)};
    }
};
