/*
 * Runs a table of address texts through ParseStatusAddress, checking whether each is taken and, if
 * so, its loopback flag and port. The rows take numeric IPv4, bracketed IPv6 and localhost, with
 * ports from 1 to 65535.
 */
#include "platform/system/status/StatusListener.h"

#include <gtest/gtest.h>

TEST(StatusAddress, IsNumericOrLocalhostWithAPortAndKnowsLoopback)
{
    struct Case {
        const char* text;
        bool taken;
        bool loopback;
        // Left at 0 in refused rows, where it is not compared.
        unsigned port;
    };
    // The rows sit on the edges: port 65535 is taken and 65536 refused, and the twenty-digit port
    // would overflow even 64 bits.
    for (Case c : {Case{"127.0.0.1:9180", true, true, 9180}, Case{"127.8.9.10:1", true, true, 1},
                   Case{"localhost:80", true, true, 80}, Case{"[::1]:9180", true, true, 9180},
                   Case{"0.0.0.0:9180", true, false, 9180}, Case{"192.0.2.7:65535", true, false, 65535},
                   Case{"[2001:db8::1]:9180", true, false, 9180},
                   // A mapped loopback is not taken for loopback: off loopback asks for a token.
                   Case{"[::ffff:127.0.0.1]:9180", true, false, 9180}, Case{"9180", false, false, 0},
                   Case{":9180", false, false, 0}, Case{"127.0.0.1:", false, false, 0},
                   Case{"127.0.0.1:0", false, false, 0}, Case{"127.0.0.1:65536", false, false, 0},
                   Case{"127.0.0.1:12a", false, false, 0}, Case{"example.net:9180", false, false, 0},
                   Case{"::1:9180", false, false, 0}, Case{"[::1:9180", false, false, 0},
                   Case{"127.0.0.1:99999999999999999999", false, false, 0}}) {
        Result<StatusAddress> address = ParseStatusAddress(c.text);
        // ASSERT leaves the test on a mismatch, so a refused address is not dereferenced below.
        ASSERT_EQ(static_cast<bool>(address), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(address->loopback, c.loopback) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
        }
    }
}
