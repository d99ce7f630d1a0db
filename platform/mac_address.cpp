/*
 * Lists the system's non-loopback network adapters from getifaddrs and formats the hardware
 * address of the first one as hyphenated upper-case hexadecimal when it is wired Ethernet.
 * GetMacAddress chains the two: ListNetworkAdapters turns each non-loopback AF_PACKET entry into a
 * NetworkAdapter, and MacAddressText looks only at the front element of that list.
 */
#include "platform/mac_address.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace plat {

std::vector<NetworkAdapter> ListNetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return adapters;
    // The link-layer entries come once per interface, in interface index order.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Only AF_PACKET entries carry a sockaddr_ll with the hardware address; entries without an
        // address, or of another family, are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name;
        adapter.hardwareType = link->sll_hatype;
        adapter.address.assign(link->sll_addr,
                               link->sll_addr + std::min<size_t>(link->sll_halen, 8));
        std::error_code ec;
        // When exists fails (no /sys, for one), it sets ec and gives false, so the adapter counts
        // as wired.
        adapter.wireless =
            std::filesystem::exists("/sys/class/net/" + adapter.name + "/wireless", ec);
        adapters.push_back(std::move(adapter));
    }
    freeifaddrs(list);
    return adapters;
}

AnsiString MacAddressText(const std::vector<NetworkAdapter>& adapters) {
    if (adapters.empty())
        return {};
    const NetworkAdapter& first = adapters.front();
    if (first.hardwareType != ARPHRD_ETHER || first.wireless || first.address.size() < 6)
        return {};
    // Seventeen characters for six "XX" pairs and five hyphens, plus the terminating zero.
    char text[18];
    const auto& a = first.address;
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    return text;
}

AnsiString GetMacAddress() {
    return MacAddressText(ListNetworkAdapters());
}

}  // namespace plat
