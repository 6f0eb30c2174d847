#pragma once

#include <QString>

#include <optional>

// Whether the program starts when the user logs in.
class LoginItemService {
public:
    enum Status {
        NotRegistered = 0,
        Enabled = 1,
        RequiresApproval = 2,
    };

    virtual ~LoginItemService() = default;

    virtual Status status() = 0;
    // Nothing on success, otherwise the error's description.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
};
