#pragma once

#include <QString>

#include <optional>
#include <vector>

// One entry of the system's network interface list: an interface and one of
// its addresses.
struct InterfaceAddress {
    QString name;
    bool isUp = false;
    bool isRunning = false;
    bool isIPv4 = false;
    QString numericHost; // the address as numeric text; empty when it has none

    bool operator==(const InterfaceAddress&) const = default;
};

class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;

    // Every interface address in the order the system lists them; nothing
    // when the list cannot be obtained.
    virtual std::optional<std::vector<InterfaceAddress>> list() const = 0;

    // How likely a phone on the same network reaches the machine through the
    // interface `name`, 0 being best: wireless ("wl…") 0, wired ("en…",
    // "eth…") 1, bridges ("br…", "bridge…") 3. Nothing for every other
    // interface (loopback, containers, virtual machines, tunnels, VPNs).
    static std::optional<int> lanRank(const QString& name);
};
