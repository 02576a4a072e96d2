// Who a client is for its share: an IPv4 address by itself, an IPv6 address by its prefix.
#include "service/ConnectionLimits.h"

#include <gtest/gtest.h>

TEST(ClientOfAddress, IsTheAddressForIpv4AndThePrefixForIpv6)
{
    struct Case {
        const char* address;
        UINT bits;
        const char* client;
    };
    // With 60 bits, three groups of 16 stay whole and the fourth keeps its top 12 bits: 00f2
    // becomes 00f0, and 0002 becomes 0, which vanishes into the "::". The bits do not matter to an
    // IPv4 address, and text that is no address comes back unchanged.
    for (const Case& c : {Case{"192.0.2.7", 64, "192.0.2.7"},
                          Case{"2001:db8:1:2:a:b:c:d", 64, "2001:db8:1:2::/64"},
                          Case{"2001:db8:1:2::1", 64, "2001:db8:1:2::/64"},
                          Case{"2001:db8:1:2:a:b:c:d", 56, "2001:db8:1::/56"},
                          Case{"2001:db8:1:2:a:b:c:d", 60, "2001:db8:1::/60"},
                          Case{"2001:db8:1:f2::", 60, "2001:db8:1:f0::/60"},
                          Case{"2001:db8:1:2:a:b:c:d", 128, "2001:db8:1:2:a:b:c:d/128"},
                          Case{"::1", 64, "::/64"},
                          Case{"not an address", 64, "not an address"}}) {
        EXPECT_STREQ(ClientOfAddress(c.address, c.bits).GetString(), c.client) << c.address << "/" << c.bits;
    }
}
