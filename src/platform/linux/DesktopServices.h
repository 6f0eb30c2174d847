#pragma once

#include "platform/LoginItemService.h"
#include "platform/NetworkInterfaces.h"
#include "platform/PointerButtons.h"
#include "platform/ShellLauncher.h"
#include "platform/Workspace.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The small desktop services of Linux, each a new instance for its owner.
namespace DesktopServices {

// An XDG autostart entry in ~/.config/autostart/tessermoor.desktop.
std::unique_ptr<LoginItemService> loginItems();
// getifaddrs.
std::unique_ptr<NetworkInterfaces> networkInterfaces();
// The GUI application's mouse buttons; never down without one.
std::unique_ptr<PointerButtons> pointerButtons();
// "/bin/zsh -lc" where zsh exists, else "/bin/sh -lc", detached.
std::unique_ptr<ShellLauncher> shellLauncher();
// Starts a program detached; true when it started.
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
// QDesktopServices, org.freedesktop.FileManager1 and the sound settings
// programs' desktop entries, whose programs `startProgram` starts (detached
// with QProcess when none is given).
std::unique_ptr<Workspace> workspace(ProgramStarter startProgram = {});

} // namespace DesktopServices
