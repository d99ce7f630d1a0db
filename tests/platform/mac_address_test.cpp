/*
 * Checks how MacAddressText turns a list of network adapters into a MAC address text, and that the
 * system's own list and address look right. Hand-made lists show that only a first adapter of
 * Ethernet type that is not wireless and has a six-byte address yields text, as upper-case hex
 * pairs joined by dashes. Any other first adapter, or an empty list, yields an empty string.
 */
#include "platform/mac_address.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <cctype>

namespace {

using plat::NetworkAdapter;

NetworkAdapter Adapter(uint16_t type, bool wireless, std::vector<uint8_t> address) {
    return NetworkAdapter{"x", type, wireless, std::move(address)};
}

TEST(MacAddressTest, OnlyAWiredEthernetFirstAdapterCounts) {
    const std::vector<uint8_t> mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const std::vector<uint8_t> other = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const struct {
        const char* what;
        std::vector<NetworkAdapter> adapters;
        plat::AnsiString text;
    } cases[] = {
        {"ethernet first", {Adapter(ARPHRD_ETHER, false, mac)}, "00-1A-2B-3C-4D-5E"},
        {"only the first counts",
         {Adapter(ARPHRD_ETHER, false, mac), Adapter(ARPHRD_ETHER, false, other)},
         "00-1A-2B-3C-4D-5E"},
        {"wireless first, ethernet later",
         {Adapter(ARPHRD_ETHER, true, other), Adapter(ARPHRD_ETHER, false, mac)},
         ""},
        {"another type first",
         {Adapter(ARPHRD_NONE, false, {}), Adapter(ARPHRD_ETHER, false, mac)},
         ""},
        {"short address", {Adapter(ARPHRD_ETHER, false, {1, 2, 3})}, ""},
        {"no adapter", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::MacAddressText(c.adapters), c.text) << c.what;
}

TEST(MacAddressTest, SystemListLeavesLoopbackOutAndGivesAWellFormedText) {
    for (const auto& adapter : plat::ListNetworkAdapters())
        EXPECT_NE(adapter.hardwareType, ARPHRD_LOOPBACK) << adapter.name;
    const plat::AnsiString text = plat::GetMacAddress();
    if (text.empty())
        return;
    // Six hex pairs and five dashes make 17 characters; an empty text means no adapter qualified.
    ASSERT_EQ(text.size(), 17u);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 2, 5, 8, 11 and 14 hold the dashes; every other position holds a digit or an
        // upper-case A to F.
        if (i % 3 == 2)
            EXPECT_EQ(c, '-') << text;
        else
            EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
    }
}

}  // namespace
