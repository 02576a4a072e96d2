/*
 * Checks that MessageAssembler makes the same record from a byte stream however it is split up.
 * Each table row holds the bytes sent and the expected text, reason for a cut, client and begun
 * flag. Assemble plays the connection's part: it feeds the proxy header first where one is due,
 * then the message until the assembler takes no more, and gathers the results. The parameterised
 * test runs each row with four piece sizes.
 */
#include "service/MessageAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// These are parts of the reasons the assembler gives, matched with strstr, so the wording around
// them may change.
constexpr const char* OverLimit = "longer than 2550 bytes";
constexpr const char* ZeroByte = "held a zero byte";
constexpr const char* NotBase64 = "not valid Base64";
constexpr const char* DecodedZero = "decoded to a zero byte";

struct AssemblyCase {
    const char* name;
    bool proxied;
    std::string bytes;  // as the client (or its proxy) sent them, to the end of stream
    std::string text;  // the record's text
    const char* cut;  // a part of why it is not whole; null when it is
    std::string client;  // the client a proxy named, address:port; empty for none
    // True even when nothing is sent, because Assemble begins an unproxied message itself. Only a
    // proxied stream that ends with its header expects false.
    bool begun = true;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// AssemblyCase.
void PrintTo(const AssemblyCase& c, std::ostream* out)
{
    *out << c.name;
}

struct Assembled {
    AssembledMessage message;
    std::string client;
    bool begun;
};

// Feeds the bytes as a connection reads them when they arrive in pieces of the given
// size: the header only as far as it wants, the message into the room it has.
Assembled Assemble(const AssemblyCase& c, size_t piece)
{
    MessageAssembler assembler(c.proxied);
    size_t at = 0;
    while (assembler.AwaitingHeader() && at < c.bytes.size()) {
        // Taking no more than Wanted keeps the first message bytes out of the header reader.
        size_t n = std::min({static_cast<size_t>(assembler.Header()->Wanted()), piece, c.bytes.size() - at});
        assembler.Header()->Take(c.bytes.data() + at, static_cast<int>(n));
        at += n;
    }
    // Without a header the message begins with the connection. A proxied one begins with the first
    // byte after its header, so beginning it here would spoil the begun check.
    if (!c.proxied)
        assembler.Begin();
    while (at < c.bytes.size()) {
        size_t n = std::min({static_cast<size_t>(assembler.Room()), piece, c.bytes.size() - at});
        // The order is that of a socket read: ask for Room, fill Space, then report the count with
        // Took. Writing more than Room would overrun the assembler's buffer.
        std::memcpy(assembler.Space(), c.bytes.data() + at, n);
        at += n;
        if (!assembler.Took(static_cast<int>(n)))
            break;
    }
    // Braced initialisers run left to right, so Begun is asked after Finish.
    Assembled result{assembler.Finish(), {}, assembler.Begun()};
    CString address;
    UINT port = 0;
    if (assembler.ClientNamed(address, port))
        result.client = std::string(address) + ":" + std::to_string(port);
    return result;
}

std::string Repeated(char c, size_t count)
{
    return std::string(count, c);
}

const std::string Header = "PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\r\n";

class MessageAssembly : public testing::TestWithParam<AssemblyCase> {};

} // namespace

TEST_P(MessageAssembly, GivesTheSameRecordHoweverTheNetworkSplitsTheBytes)
{
    const AssemblyCase& c = GetParam();
    // Sizes 1 and 7 split the assembler's reads of 255 bytes, 255 matches them, and 4096 is
    // trimmed to the room on offer.
    for (size_t piece : {1, 7, 255, 4096}) {
        Assembled a = Assemble(c, piece);
        EXPECT_EQ(std::string(a.message.text), c.text) << "pieces of " << piece;
        if (c.cut) {
            ASSERT_NE(a.message.cut, nullptr) << "pieces of " << piece;
            EXPECT_NE(std::strstr(a.message.cut, c.cut), nullptr) << a.message.cut;
        } else {
            EXPECT_EQ(a.message.cut, nullptr) << "pieces of " << piece << ": " << a.message.cut;
        }
        EXPECT_EQ(a.client, c.client) << "pieces of " << piece;
        EXPECT_EQ(a.begun, c.begun) << "pieces of " << piece;
    }
}

// Ten reads of 255 bytes fit, so 2550 bytes are whole and 2551 are cut. A zero byte drops the rest
// of its own read: "ab", zero, "cd" and 250 x fill one read, which leaves "ab" before "next read".
// A leading zero empties the first read, so 3000 z leave nine reads, 2295 letters. QQBC decodes to
// A, zero, B, and only A is kept. The marker literal is split before "b" because the hex escape
// would otherwise take b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageAssembly,
    testing::Values(
        AssemblyCase{"Plain", false, "Alice Example", "Alice Example", nullptr, ""},
        AssemblyCase{"NothingSentIsAnEmptyRecord", false, "", "", nullptr, ""},
        AssemblyCase{"LineBreaksLeftOut", false, "Al\r\nice\n", "Alice", nullptr, ""},
        AssemblyCase{"MarkedIsDecoded", false, "\x05QWxpY2U=", "Alice", nullptr, ""},
        AssemblyCase{"MarkedLineBreaksLeftOutBeforeAndAfterDecoding", false, "\x05QQpC\r\nQw==", "ABC", nullptr, ""},
        AssemblyCase{"MarkerAloneIsEmpty", false, "\x05", "", nullptr, ""},
        AssemblyCase{"MarkedNotBase64KeepsWhatDecodedBefore", false, "\x05QWxp*Y2U=", "Ali", NotBase64, ""},
        AssemblyCase{"MarkedDecodingToAZeroByteEndsThere", false, std::string("\x05QQBC"), "A", DecodedZero, ""},
        AssemblyCase{"AMarkerAfterTheFirstByteIsText", false, "a\x05" "b", "a\x05" "b", nullptr, ""},
        AssemblyCase{"ZeroByteCutsTheRestOfItsReadOnly", false,
                     std::string("ab\0cd", 5) + Repeated('x', 250) + "next read", "ab" "next read", ZeroByte, ""},
        AssemblyCase{"TenWholeReadsFit", false, Repeated('y', 2550), Repeated('y', 2550), nullptr, ""},
        AssemblyCase{"AnEleventhReadIsCut", false, Repeated('z', 2551), Repeated('z', 2550), OverLimit, ""},
        AssemblyCase{"OverTheLimitOutranksAZeroByte", false, std::string("\0", 1) + Repeated('z', 3000), Repeated('z', 9 * 255),
                     OverLimit, ""},
        AssemblyCase{"ProxiedNamesTheClient", true, Header + "Bob", "Bob", nullptr, "192.0.2.7:40000"},
        AssemblyCase{"ProxiedMessageIsCutAfterTheHeader", true, Header + Repeated('p', 2551), Repeated('p', 2550),
                     OverLimit, "192.0.2.7:40000"},
        AssemblyCase{"ProxiedHeaderAloneHasNotBegun", true, Header, "", nullptr, "192.0.2.7:40000", false},
        AssemblyCase{"ProxiedUnknownNamesNoClient", true, "PROXY UNKNOWN\r\nhi", "hi", nullptr, ""}),
    [](const testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });
