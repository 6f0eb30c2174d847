/*
 * Owns the fakes by value and lends their addresses to the program through services(). A test sets
 * up and inspects the very objects the program is using. This object must therefore outlive
 * whatever was built on those pointers, and stay in place meanwhile.
 */
#pragma once

#include "platform/PlatformServices.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeLoginItemService.h"
#include "support/FakeNetworkInterfaces.h"
#include "support/FakeNowPlayingSource.h"
#include "support/FakePasteboard.h"
#include "support/FakePointerButtons.h"
#include "support/FakeProcessInfo.h"
#include "support/FakeShellLauncher.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeThumbnailer.h"
#include "support/FakeWorkspace.h"

// One fake of every platform service, for tests that build the whole
// program on them.
struct FakePlatform {
    FakeAudioHardware audio;
    FakeProcessInfo processes;
    FakePasteboard pasteboard;
    FakeThumbnailer thumbnailer;
    FakeSystemNotifications notifications;
    FakeLoginItemService loginItems;
    FakeWorkspace workspace;
    FakePointerButtons pointerButtons;
    FakeNowPlayingSource nowPlaying;
    FakeNetworkInterfaces networkInterfaces;
    FakeShellLauncher shell;

    PlatformServices services()
    {
        // The values are matched by position, so their order has to follow what PlatformServices
        // expects.
        return {&audio,     &processes,      &pasteboard, &thumbnailer,       &notifications, &loginItems,
                &workspace, &pointerButtons, &nowPlaying, &networkInterfaces, &shell};
    }
};
