/*
 * Tests the reader for PROXY headers of versions 1 and 2, and the list that decides which peers
 * may send them. ReadInPieces reads as a connection would, asking Wanted before each Take until
 * the reader leaves State::Reading or the stream runs out. The table test checks the final state,
 * the client found and that nothing after the header was consumed; a further test cuts good
 * headers at each possible place. The ProxyTrust test covers the parsing of the list and the
 * matching of addresses and prefixes.
 */
#include "service/ProxyHeader.h"
#include "service/ProxyTrust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>
#include <string>

namespace {

using State = ProxyHeaderReader::State;

// Version 2: the signature, then version and command, family and protocol, length.
std::string Version2(unsigned char command, unsigned char family, const std::string& body)
{
    // The signature contains a zero byte, so its length of 12 has to be given; without it the
    // string would end after four bytes.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(family);
    // The body length goes in as two bytes, high one first. The oversized case has a body of 12 +
    // 600 = 612 bytes, written as 2 and 100, since 2 * 256 + 100 = 612.
    header += static_cast<char>(body.size() >> 8);
    header += static_cast<char>(body.size() & 0xFF);
    return header + body;
}

// Ports are stored high byte first: 0x9C40 is 40000, the client port that the cases expect.
const std::string Ipv4Body = std::string("\xC0\x00\x02\x07" "\x7F\x00\x00\x01" "\x9C\x40" "\x07\x08", 12);
// Two addresses of 16 bytes and two ports of 2 make 36 bytes. The client port 0x1388 is 5000.
const std::string Ipv6Body = std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16) + std::string(15, '\0') + "\x01" +
                             std::string("\x13\x88\x07\x08", 4);
// Two extra fields of 6 and 5 bytes, each a type, a two-byte length and a value. The literal is
// split before "abc" because those letters are hex digits and would be drawn into the escape.
const std::string Tlvs = std::string("\x04\x00\x03" "abc" "\x01\x00\x02" "h2", 11);

struct HeaderCase {
    const char* name;
    std::string header;
    State state;
    std::string client;  // Proxied: address:port
};

void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProxyHeaders : public testing::TestWithParam<HeaderCase> {};

// Reads as a connection does: only what is wanted, in pieces of the given size; what
// follows the header must be left unread.
ProxyHeaderReader ReadInPieces(const std::string& stream, size_t piece, size_t& consumed)
{
    ProxyHeaderReader reader;
    consumed = 0;
    while (reader.GetState() == State::Reading && consumed < stream.size()) {
        // Wanted is the upper bound that keeps the reader off the message; piece only makes the
        // reads smaller.
        size_t n = std::min({static_cast<size_t>(reader.Wanted()), piece, stream.size() - consumed});
        reader.Take(stream.data() + consumed, static_cast<int>(n));
        consumed += n;
    }
    return reader;
}

} // namespace

TEST_P(ProxyHeaders, AreReadWholeInAnyPiecesAndNeverPastTheirEnd)
{
    const HeaderCase& c = GetParam();
    const std::string message = "the message itself";
    for (size_t piece : {1, 2, 5, 16, 4096}) {
        size_t consumed = 0;
        // The message follows directly, so a reader that asked for too much would push consumed
        // past the header's size.
        ProxyHeaderReader reader = ReadInPieces(c.header + message, piece, consumed);
        EXPECT_EQ(reader.GetState(), c.state) << "pieces of " << piece << ": " << reader.Why();
        // A refused stream has no agreed header end to compare with, as the reader may give up
        // part way through.
        if (c.state != State::Refused && c.state != State::Reading) {
            EXPECT_EQ(consumed, c.header.size()) << "pieces of " << piece;
        }
        if (c.state == State::Proxied) {
            EXPECT_EQ(std::string(reader.ClientAddress()) + ":" + std::to_string(reader.ClientPort()), c.client);
        }
    }
}

// An IPv4-mapped client comes out as plain IPv4, and the addresses in an UNKNOWN or local header
// are ignored. Port 70000 is above 65535. The version 2 header with cut addresses is refused
// instead of waiting for more, because its own length field promises just 8 bytes where IPv4 needs
// 12. Extra fields are skipped when the body is 12 + 11 = 23 bytes, but a body of 612 is refused
// as too long.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyHeaders,
    testing::Values(
        HeaderCase{"Version1Tcp4", "PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\r\n", State::Proxied, "192.0.2.7:40000"},
        HeaderCase{"Version1Tcp6", "PROXY TCP6 2001:DB8:0:0::1 ::1 5000 1800\r\n", State::Proxied, "2001:db8::1:5000"},
        HeaderCase{"Version1Tcp6Ipv4Mapped", "PROXY TCP6 ::ffff:192.0.2.9 ::1 5000 1800\r\n", State::Proxied,
                   "192.0.2.9:5000"},
        HeaderCase{"Version1Unknown", "PROXY UNKNOWN ff:ff::1 ::1 1 2\r\n", State::Unknown, ""},
        HeaderCase{"Version1Shortest", "PROXY UNKNOWN\r\n", State::Unknown, ""},
        HeaderCase{"Version1BadAddress", "PROXY TCP4 192.0.2.300 127.0.0.1 40000 1800\r\n", State::Refused, ""},
        HeaderCase{"Version1BadPort", "PROXY TCP4 192.0.2.7 127.0.0.1 70000 1800\r\n", State::Refused, ""},
        HeaderCase{"Version1NoCarriageReturn", "PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\n", State::Refused, ""},
        HeaderCase{"Version1Oversized", "PROXY TCP4 " + std::string(120, '1') + "\r\n", State::Refused, ""},
        HeaderCase{"Version2Tcp4", Version2(1, 0x11, Ipv4Body), State::Proxied, "192.0.2.7:40000"},
        HeaderCase{"Version2Tcp6", Version2(1, 0x21, Ipv6Body), State::Proxied, "2001:db8::1:5000"},
        HeaderCase{"Version2WithTlvs", Version2(1, 0x11, Ipv4Body + Tlvs), State::Proxied, "192.0.2.7:40000"},
        HeaderCase{"Version2Local", Version2(0, 0x00, ""), State::Local, ""},
        HeaderCase{"Version2LocalWithAddresses", Version2(0, 0x11, Ipv4Body), State::Local, ""},
        HeaderCase{"Version2Unspecified", Version2(1, 0x00, ""), State::Unknown, ""},
        HeaderCase{"Version2AddressesCut", Version2(1, 0x11, Ipv4Body.substr(0, 8)), State::Refused, ""},
        HeaderCase{"Version2Oversized", Version2(1, 0x11, Ipv4Body + std::string(600, 'x')), State::Refused, ""},
        HeaderCase{"Version2WrongVersion", std::string("\r\n\r\n\0\r\nQUIT\n\x31\x11\x00\x0C", 16) + Ipv4Body,
                   State::Refused, ""},
        HeaderCase{"WrongSignature", "GET / HTTP/1.0\r\n\r\n", State::Refused, ""},
        HeaderCase{"APlainMessage", "alice@example", State::Refused, ""}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(ProxyHeader, ATruncatedHeaderWantsMoreAndTakesNothingBeyondIt)
{
    for (const std::string& whole : {std::string("PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\r\n"),
                                     Version2(1, 0x11, Ipv4Body + Tlvs)}) {
        // Stops one byte short of the whole, so that each cut leaves the header unfinished.
        for (size_t cut = 1; cut < whole.size(); ++cut) {
            size_t consumed = 0;
            ProxyHeaderReader reader = ReadInPieces(whole.substr(0, cut), 7, consumed);
            EXPECT_EQ(reader.GetState(), State::Reading) << cut;
            EXPECT_GE(reader.Wanted(), 1) << cut;
            // The reader may ask only for bytes that surely belong to the header, even in version
            // 1, where no length is given in advance. With one byte missing, this check and the
            // one before it leave 1 as the only right answer.
            EXPECT_LE(cut + static_cast<size_t>(reader.Wanted()), whole.size()) << cut;
        }
    }
}

TEST(ProxyTrust, TrustsTheListedAddressesAndPrefixesAndSaysWhatItLeftOut)
{
    ProxyTrust trust;
    EXPECT_FALSE(trust.Trusts("127.0.0.1"));  // empty: nobody
    // Commas, spaces and tabs all separate entries. The three bad ones come back in the order
    // given, while the good ones around them still take effect. A prefix may be at most 32 bits
    // long for IPv4 and 128 for IPv6, so /33 and /129 are left out.
    auto refused = trust.Set("10.1.2.3, 192.0.2.0/24\t2001:db8::/32 ::1,nonsense 10.0.0.0/33 fe80::/129");
    EXPECT_EQ(refused, (std::vector<std::string>{"nonsense", "10.0.0.0/33", "fe80::/129"}));
    struct Case {
        const char* peer;
        bool trusted;
    };
    // Each entry is tried with an address inside it and one just outside. 2001:db9::1 differs from
    // 2001:db8::/32 in the 32nd bit, the last one the prefix compares, and a single address such
    // as ::1 matches only itself.
    for (Case c : {Case{"10.1.2.3", true}, Case{"10.1.2.4", false}, Case{"192.0.2.200", true},
                   Case{"192.0.3.1", false}, Case{"2001:db8:ffff::7", true}, Case{"2001:db9::1", false},
                   Case{"::1", true}, Case{"::2", false}})
        EXPECT_EQ(trust.Trusts(c.peer), c.trusted) << c.peer;
}
