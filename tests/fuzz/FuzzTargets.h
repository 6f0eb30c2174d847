#pragma once

#include <cstddef>
#include <cstdint>

// One entry per fuzz target, each in its own file here. libFuzzer builds
// call one of them per input (LibFuzzerMain.cpp); the regression test feeds
// them every stored input in the normal build.
int fuzzHubRequest(const uint8_t* data, size_t size);
int fuzzMixerState(const uint8_t* data, size_t size);
int fuzzInboxJson(const uint8_t* data, size_t size);
int fuzzClipboardJson(const uint8_t* data, size_t size);
int fuzzTrayJson(const uint8_t* data, size_t size);
int fuzzCloudIndexJson(const uint8_t* data, size_t size);
int fuzzPluginJson(const uint8_t* data, size_t size);
int fuzzAppLevels(const uint8_t* data, size_t size);
int fuzzServiceReply(const uint8_t* data, size_t size);
int fuzzRelayCommands(const uint8_t* data, size_t size);
int fuzzDesktopEntry(const uint8_t* data, size_t size);
int fuzzMprisMetadata(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name; // also the folder of its inputs under corpus/ and regressions/
    int (*entry)(const uint8_t* data, size_t size);
};

// One line per target: CMake and bench/fuzz read the names from here.
// clang-format off
inline constexpr FuzzTarget fuzzTargets[] = {
    {"hub_request", fuzzHubRequest},
    {"mixer_state", fuzzMixerState},
    {"inbox_json", fuzzInboxJson},
    {"clipboard_json", fuzzClipboardJson},
    {"tray_json", fuzzTrayJson},
    {"cloud_index_json", fuzzCloudIndexJson},
    {"plugin_json", fuzzPluginJson},
    {"app_levels", fuzzAppLevels},
    {"service_reply", fuzzServiceReply},
    {"relay_commands", fuzzRelayCommands},
    {"desktop_entry", fuzzDesktopEntry},
    {"mpris_metadata", fuzzMprisMetadata},
};
// clang-format on
