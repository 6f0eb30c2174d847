#pragma once

#include "platform/NetworkInterfaces.h"

// An interface list chosen by the test.
class FakeNetworkInterfaces : public NetworkInterfaces {
public:
    std::optional<std::vector<InterfaceAddress>> entries = std::vector<InterfaceAddress>{};
    std::optional<std::vector<InterfaceAddress>> list() const override { return entries; }
};
