/*
 * Makes the Linux services on demand and keeps them for the life of the platform object. Each
 * accessor passes its slot and a factory to made(), which fills an empty slot and returns a
 * reference, so repeated calls share one object. services() goes through the same slots and
 * gathers plain pointers, which are valid only while this object lives. No lock guards the slots,
 * so first uses must not overlap between threads.
 */
#include "app/LinuxPlatform.h"

#include "platform/linux/DesktopServices.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "platform/linux/LinuxSystemTray.h"
#include "platform/linux/LinuxThumbnailer.h"
#include "platform/linux/MprisNowPlayingSource.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11DesktopWindows.h"

#include <QGuiApplication>

namespace {

template<typename Service, typename Make> Service& made(std::unique_ptr<Service>& slot, Make make)
{
    if (!slot)
        slot = make();
    return *slot;
}

} // namespace

// Defaulted here and not in the header, where several service classes are only declared: a
// unique_ptr needs the complete type to delete its object.
LinuxPlatform::LinuxPlatform() = default;

// Members go in reverse order of declaration: the sound server connection last.
LinuxPlatform::~LinuxPlatform() = default;

AudioHardware& LinuxPlatform::audio()
{
    return made(m_audio, [] { return std::make_unique<PulseAudioHardware>(); });
}

ProcessInfo& LinuxPlatform::processes()
{
    return made(m_processes, [] { return std::make_unique<LinuxProcessInfo>(); });
}

Pasteboard& LinuxPlatform::pasteboard()
{
    return made(m_pasteboard, [] {
        // The clipboard belongs to a QGuiApplication, so without one the cast gives null and the
        // pasteboard gets no clipboard. This is decided once, at first use: an application object
        // created later changes nothing.
        const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        return std::make_unique<QtPasteboard>(gui ? QGuiApplication::clipboard() : nullptr);
    });
}

PlatformServices LinuxPlatform::services()
{
    PlatformServices services;
    services.audio = &audio();
    services.processes = &processes();
    services.pasteboard = &pasteboard();
    services.thumbnailer = &made(m_thumbnailer, [] { return std::make_unique<LinuxThumbnailer>(); });
    services.notifications = &made(m_notifications, [] { return std::make_unique<FreedesktopNotifications>(); });
    services.loginItems = &made(m_loginItems, &DesktopServices::loginItems);
    services.workspace = &made(m_workspace, [] { return DesktopServices::workspace(); });
    services.pointerButtons = &made(m_pointerButtons, &DesktopServices::pointerButtons);
    services.nowPlaying = &made(m_nowPlaying, [] { return std::make_unique<MprisNowPlayingSource>(); });
    services.networkInterfaces = &made(m_networkInterfaces, &DesktopServices::networkInterfaces);
    services.shell = &made(m_shell, &DesktopServices::shellLauncher);
    return services;
}

DesktopWindows& LinuxPlatform::desktopWindows()
{
    return made(m_desktopWindows, [] { return std::make_unique<X11DesktopWindows>(); });
}

SystemTray& LinuxPlatform::systemTray()
{
    return made(m_systemTray, [] { return std::make_unique<LinuxSystemTray>(); });
}
