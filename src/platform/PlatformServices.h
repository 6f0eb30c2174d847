#pragma once

class AudioHardware;
class LoginItemService;
class NetworkInterfaces;
class NowPlayingSource;
class Pasteboard;
class PointerButtons;
class ProcessInfo;
class ShellLauncher;
class SystemNotifications;
class Thumbnailer;
class Workspace;

// One of each platform service, as the composition root hands them to the
// stores. Whoever fills it owns the services and keeps them alive longer
// than every store built on them.
struct PlatformServices {
    AudioHardware* audio = nullptr;
    ProcessInfo* processes = nullptr;
    Pasteboard* pasteboard = nullptr;
    Thumbnailer* thumbnailer = nullptr;
    SystemNotifications* notifications = nullptr;
    LoginItemService* loginItems = nullptr;
    Workspace* workspace = nullptr;
    PointerButtons* pointerButtons = nullptr;
    NowPlayingSource* nowPlaying = nullptr;
    NetworkInterfaces* networkInterfaces = nullptr;
    ShellLauncher* shell = nullptr;
};
