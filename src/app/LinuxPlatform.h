#pragma once

#include "platform/DesktopWindows.h"
#include "platform/PlatformServices.h"

#include <memory>

class FreedesktopNotifications;
class LinuxProcessInfo;
class LinuxSystemTray;
class LinuxThumbnailer;
class MprisNowPlayingSource;
class PulseAudioHardware;
class QtPasteboard;
class SystemTray;
class X11DesktopWindows;

// The Linux implementation of every platform service, owned by the
// composition root. Each is made on first use, so `--dump-audio` connects
// to the sound server and reads /proc without touching D-Bus or a display.
class LinuxPlatform {
public:
    LinuxPlatform();
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // PulseAudio or PipeWire's pulse server, connecting in the background;
    // its first use waits up to 3 s from here for the connection.
    AudioHardware& audio();
    ProcessInfo& processes();
    // The GUI application's clipboard; inert under a QCoreApplication.
    Pasteboard& pasteboard();
    // All of them at once.
    PlatformServices services();
    // The window states the island's panel needs (not a store's service).
    DesktopWindows& desktopWindows();
    // Whether the desktop shows tray icons (not a store's service either).
    SystemTray& systemTray();

private:
    std::unique_ptr<PulseAudioHardware> m_audio;
    std::unique_ptr<LinuxProcessInfo> m_processes;
    std::unique_ptr<QtPasteboard> m_pasteboard;
    std::unique_ptr<LinuxThumbnailer> m_thumbnailer;
    std::unique_ptr<FreedesktopNotifications> m_notifications;
    std::unique_ptr<LoginItemService> m_loginItems;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<PointerButtons> m_pointerButtons;
    std::unique_ptr<MprisNowPlayingSource> m_nowPlaying;
    std::unique_ptr<NetworkInterfaces> m_networkInterfaces;
    std::unique_ptr<ShellLauncher> m_shell;
    std::unique_ptr<X11DesktopWindows> m_desktopWindows;
    std::unique_ptr<LinuxSystemTray> m_systemTray;
};
