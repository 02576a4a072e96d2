/*
 * Checks what Base64Decode returns and what it leaves in the output buffer. A table of inputs is
 * decoded into a buffer sized and zeroed as the caller's is, and result and text are both
 * compared, also for -1, because bytes decoded before the stop stay in the buffer. Two further
 * tests cover short buffers with guard bytes behind them and an input that must stay unaltered.
 */
#include "service/Base64Decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct DecodeCase {
    const char* name;
    std::string input;
    // The number of bytes decoded, or -1 for a rejected input.
    int result;
    std::string text;  // the zero-filled buffer up to its first zero byte
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// As the one caller does: a zero-filled buffer of (len / 3) * 4 + 5 bytes.
std::pair<int, std::string> DecodeAsTheCallerDoes(const std::string& input)
{
    // The division comes first and drops its remainder: "YWJj" has 4 characters, so 4 / 3 * 4 + 5
    // gives 9, and an empty input still gets 5 bytes.
    int size = static_cast<int>(input.size() / 3 * 4 + 5);
    std::vector<char> buffer(static_cast<size_t>(size), 0);
    int result = Base64Decode(input.c_str(), buffer.data(), size);
    return {result, std::string(buffer.data())};
}

class Base64Table : public testing::TestWithParam<DecodeCase> {};

} // namespace

TEST_P(Base64Table, ResultAndCallersText)
{
    auto [result, text] = DecodeAsTheCallerDoes(GetParam().input);
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(text, GetParam().text);
}

// A stop can leave a partly filled byte, which the text column shows. In "Y===" the Y stands for
// 24, and shifted left by two it leaves 0x60; in "YWJ" the J stands for 9, whose low two bits 01
// become the top of the third byte, 0x40.
INSTANTIATE_TEST_SUITE_P(
    Base64Decode, Base64Table,
    testing::Values(DecodeCase{"Empty", "", 0, ""}, DecodeCase{"ThreeBytes", "YWJj", 3, "abc"},
                    DecodeCase{"OnePad", "YWI=", 2, "ab"}, DecodeCase{"TwoPads", "YQ==", 1, "a"},
                    DecodeCase{"BlankInside", "YW Jj", 3, "abc"},
                    DecodeCase{"BlankBetweenPads", "YQ= =", 1, "a"},
                    DecodeCase{"BlanksAfterPads", "YQ==  \t\r\n", 1, "a"},
                    DecodeCase{"TwoGroups", "YWJjZA==", 4, "abcd"},
                    DecodeCase{"TextAfterPads", "YQ==x", -1, "a"},
                    DecodeCase{"SecondPadMissing", "YQ=", -1, "a"},
                    DecodeCase{"PadAfterOneCharacter", "Y===", -1, "\x60"},
                    DecodeCase{"PadAlone", "=", -1, ""},
                    DecodeCase{"NoPadsLeftoverZero", "YWI", -1, "ab"},
                    DecodeCase{"NoPadsLeftoverNotZero", "YWJ", -1, "ab\x40"},
                    DecodeCase{"LeftoverBitsNotZero", "YR==", -1, "a\x10"},
                    DecodeCase{"AsteriskAfter", "YWJj*", -1, "abc"},
                    DecodeCase{"AsteriskInside", "YW*Jj", -1, "a\x60"},
                    DecodeCase{"NoPadsFourBytes", "QUJDRA", -1, "ABCD"},
                    // 0x80 and above are foreign everywhere: between groups, after the pads.
                    DecodeCase{"HighByteBetweenGroups", "YWJj\x80ZA==", -1, "abc"},
                    DecodeCase{"HighByteMidGroup", "YW\xffJj", -1, "a\x60"},
                    DecodeCase{"HighByteAfterPads", "YQ==\xc3", -1, "a"},
                    DecodeCase{"HighByteFirst", "\x80", -1, ""}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Base64Decode, NeverWritesBeyondTheByteBeingFilled)
{
    // Guard bytes after a short buffer must survive every stop.
    struct Case {
        const char* input;
        // Leftover bits need a byte of their own, even when they are zero: "YWJjZA==" decodes to 4
        // bytes but is rejected with 4 and accepted with 5.
        int size;
        int result;
    } cases[] = {{"YWJj", 3, 3}, {"YWJj", 2, -1}, {"YWJjZA==", 4, -1}, {"YWJjZA==", 5, 4}, {"YQ", 1, -1}, {"Y", 0, -1}};
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, 0x7E, sizeof buffer);
        std::memset(buffer, 0, static_cast<size_t>(c.size));
        EXPECT_EQ(Base64Decode(c.input, buffer, c.size), c.result) << c.input << " in " << c.size;
        // Starting at the size checks the first byte past the end too; for size 0 that is the
        // whole buffer.
        for (int k = c.size; k < 16; ++k)
            EXPECT_EQ(buffer[k], 0x7E) << c.input << " wrote byte " << k;
    }
}

TEST(Base64Decode, LeavesTheInputAsItWas)
{
    // Blanks inside and at the end, so that a decoder squeezing them out in place would be
    // noticed.
    const std::string input = "YW Jj\r\n";
    std::string copy = input;
    char buffer[16] = {};
    Base64Decode(copy.c_str(), buffer, sizeof buffer);
    EXPECT_EQ(copy, input);
}
