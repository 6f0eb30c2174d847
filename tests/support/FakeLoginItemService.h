#pragma once

#include "platform/LoginItemService.h"

#include <QStringList>

// A login-item service whose answers the test chooses; it records each call.
class FakeLoginItemService : public LoginItemService {
public:
    Status currentStatus = NotRegistered;
    // When set, the next register or unregister fails with this text.
    std::optional<QString> failure;
    // The status a successful register leaves behind.
    Status statusAfterRegister = Enabled;
    QStringList calls;

    Status status() override { return currentStatus; }

    std::optional<QString> registerItem() override
    {
        calls << QStringLiteral("register");
        if (failure)
            return failure;
        currentStatus = statusAfterRegister;
        return std::nullopt;
    }

    std::optional<QString> unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        if (failure)
            return failure;
        currentStatus = NotRegistered;
        return std::nullopt;
    }
};
