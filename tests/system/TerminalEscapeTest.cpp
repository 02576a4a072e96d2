/*
 * Feeds byte strings to EscapeForTerminal and compares the result with the text expected on a
 * terminal. Control bytes and bytes that are not valid UTF-8 come out as \xNN in upper-case hex,
 * while valid text passes unchanged.
 */
#include "platform/system/shell/StandardOutputEcho.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct EscapeCase {
    std::string in;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Writing the
// escaped form keeps the raw control bytes of the input off the terminal.
void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.shown;
}

class TerminalEscape : public testing::TestWithParam<EscapeCase> {};

} // namespace

TEST_P(TerminalEscape, ShowsControlsAndInvalidBytesAsHexAndKeepsText)
{
    const EscapeCase& c = GetParam();
    EXPECT_EQ(EscapeForTerminal(c.in.data(), c.in.size()), c.shown);
}

// Literals such as "\x9b" "31m" are split because a hex escape would otherwise swallow the digits
// 31. The row with a NUL passes its length, 3, or the string would end after "a". Doubling a
// backslash keeps typed \x1B distinct from an escaped byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalEscape,
    testing::Values(EscapeCase{"plain text 127.0.0.1", "plain text 127.0.0.1"},
                    EscapeCase{"\x1b[2J\x07\x08\t", "\\x1B[2J\\x07\\x08\\x09"},
                    EscapeCase{std::string("a\0b", 3), "a\\x00b"},
                    EscapeCase{"\x7f", "\\x7F"},
                    EscapeCase{"\x9b" "31m", "\\x9B31m"},                  // a lone C1 byte
                    EscapeCase{"\xc2\x9b" "31m", "\\xC2\\x9B31m"},          // C1 as UTF-8
                    EscapeCase{"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
                    EscapeCase{"caf\xe9", "caf\\xE9"},                      // Latin-1, not UTF-8
                    EscapeCase{"\xe2\x82", "\\xE2\\x82"},                   // cut short
                    EscapeCase{"\xc0\xaf", "\\xC0\\xAF"},                   // overlong
                    EscapeCase{"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // a surrogate
                    EscapeCase{"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
                    EscapeCase{"\\x1B and \x1b", "\\\\x1B and \\x1B"}),      // a literal backslash is doubled
    [](const testing::TestParamInfo<EscapeCase>& info) { return "Case" + std::to_string(info.index); });
