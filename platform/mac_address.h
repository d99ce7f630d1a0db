#pragma once
// The MAC-address text of the link's hello: the hardware address of the first network adapter
// that the system lists, when that adapter is wired Ethernet.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ansi_codec.h"

namespace plat {

struct NetworkAdapter {
    std::string name;
    uint16_t hardwareType = 0;  // ARPHRD_* of the interface
    bool wireless = false;      // the interface has a "wireless" entry in /sys/class/net
    std::vector<uint8_t> address;
};

// The system's adapters in interface order, loopback left out.
std::vector<NetworkAdapter> ListNetworkAdapters();

// "XX-XX-XX-XX-XX-XX" (upper case) of the first adapter when it is Ethernet (ARPHRD_ETHER, not
// wireless) with at least six address bytes; the empty text in every other case, even when a
// later adapter is Ethernet.
AnsiString MacAddressText(const std::vector<NetworkAdapter>& adapters);

// MacAddressText of the system's list; the empty text when the list cannot be read.
AnsiString GetMacAddress();

}  // namespace plat
