/*
 * Lists the machine's network addresses by walking the linked list from getifaddrs and copying
 * each entry into a value of its own, so the result stays usable after that list is freed.
 */
#include "platform/linux/DesktopServices.h"

#include "platform/NetworkInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class LinuxNetworkInterfaces : public NetworkInterfaces {
public:
    std::optional<std::vector<InterfaceAddress>> list() const override
    {
        ifaddrs* first = nullptr;
        if (getifaddrs(&first) != 0)
            return std::nullopt;
        std::vector<InterfaceAddress> result;
        // An interface has one entry per address, so names can repeat; entries that are not IPv4
        // are kept, without a numeric host.
        for (const ifaddrs* entry = first; entry; entry = entry->ifa_next)
            result.push_back(describe(*entry));
        freeifaddrs(first);
        return result;
    }

private:
    static InterfaceAddress describe(const ifaddrs& entry)
    {
        InterfaceAddress address;
        address.name = QString::fromLocal8Bit(entry.ifa_name);
        address.isUp = entry.ifa_flags & IFF_UP;
        address.isRunning = entry.ifa_flags & IFF_RUNNING;
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family is read.
        address.isIPv4 = entry.ifa_addr && entry.ifa_addr->sa_family == AF_INET;
        if (address.isIPv4) {
            char host[1025] = {};
            // NI_NUMERICHOST formats the address itself, without a name lookup.
            if (getnameinfo(entry.ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                address.numericHost = QString::fromLatin1(host);
        }
        return address;
    }
};

} // namespace

std::unique_ptr<NetworkInterfaces> DesktopServices::networkInterfaces()
{
    return std::make_unique<LinuxNetworkInterfaces>();
}
