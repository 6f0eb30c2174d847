#pragma once

#include "platform/LoginItemService.h"

#include <QString>

#include <optional>

// Registers the program as a login item, or removes it.
namespace LaunchAtLogin {

// Nothing on success; otherwise the service's error, unchanged.
inline std::optional<QString> setEnabled(LoginItemService& service, bool enabled)
{
    return enabled ? service.registerItem() : service.unregisterItem();
}

} // namespace LaunchAtLogin
