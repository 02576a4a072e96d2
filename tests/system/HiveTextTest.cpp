// The hive's text as an operator writes it: kept byte for byte where nothing changed,
// read as written (comments, continuations), in linear time and bounded depth.
#include "platform/system/registry/Registry.h"
#include "platform/system/registry/RegistryHive.h"
#include "tests/support/Succeeded.h"

#include <gtest/gtest.h>

#include <time.h>
#include <string>
#include <vector>

namespace {

// Ends with the blank line that follows the version line. Under version 5 the data of hex(1),
// hex(2) and hex(7) is UTF-16LE, so 61,00 is one letter. The CR LF ends matter too: lines that
// Serialize adds to such a file are expected to end the same way.
const std::string Header = "Windows Registry Editor Version 5.00\r\n\r\n";

// Adds the zero byte that string data carries in the registry, so Sz("true") is 5 bytes. Leaving
// it out would make a different value, and the unchanged-value checks below would see a change.
std::vector<BYTE> Sz(const std::string& text)
{
    std::vector<BYTE> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::string StringValue(RegistryHive& hive, const std::vector<std::string>& path, const std::string& name)
{
    HiveKey* key = hive.Find(path);
    const HiveValue* value = key ? key->FindValue(name) : nullptr;
    if (!value || value->data.empty())
        return "<none>";
    return std::string(value->data.begin(), value->data.end() - 1);
}

// The path starts below the root: the hive is built with the root's name, and Find takes only what
// follows it.
const std::vector<std::string> Settings = {"Software", "TamvikRegSrv"};

// Parses the text and says how long it took.
// The CPU time of this thread: what a parse costs, whatever else the machine runs.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The time is stored whether the text is read or refused, because refusing a text must be quick as
// well.
Result<> TimedParse(RegistryHive& hive, const std::string& text, double& seconds)
{
    double start = ThreadSeconds();
    Result<> result = hive.Parse(text);
    seconds = ThreadSeconds() - start;
    return result;
}

} // namespace

TEST(HiveText, AWriteChangesOnlyTheLinesOfWhatChanged)
{
    // The settings key has two sections with another key between them, so an edit must find the
    // right one. The first comment ends in a backslash, which must not join the section line to
    // it. "kept" has blanks after its continuation mark, and these must survive although
    // neighbouring values change.
    const std::string original =
        Header +
        "; the operator's notes, where it was data dir=C:\\Tamvik\\\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
        "  \"port\"=\"2000\" ; moved from 1800\r\n"
        "\"enable log\"=\"TRUE\"\r\n"
        "\r\n"
        "   ; an indented comment\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
        "\"kept\"=hex:01,02,\\  \r\n"
        "  03\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
        "\"data file\"=\"/srv/tamvik/users.txt\"\r\n"
        "; a last word\r\n";
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    ASSERT_TRUE(Succeeded(hive.Parse(original)));
    EXPECT_EQ(StringValue(hive, Settings, "data file"), "/srv/tamvik/users.txt");  // not swallowed by the comment
    EXPECT_EQ(StringValue(hive, Settings, "port"), "2000");

    // The name is matched without regard to case, and the line keeps the spelling it had: the
    // output below still says "enable log". The true result means that the data differed.
    EXPECT_TRUE(hive.Find(Settings)->SetValue("ENABLE LOG", REG_SZ, Sz("true")));
    EXPECT_FALSE(hive.Find(Settings)->SetValue("port", REG_SZ, Sz("2000")));  // unchanged: its line stays
    // A new value follows the last value of the key's last section. Here that is after "data file"
    // and before the closing comment, not in the first section beside "port".
    EXPECT_TRUE(hive.Find(Settings)->SetValue("log file", REG_SZ, Sz("/srv/tamvik/log.txt")));
    // "Software" has no section line of its own; it exists because longer paths name it. Adding a
    // key below it must write one section for the new key and none for the parent.
    HiveKey& added = hive.Root().SubkeyOrNew("Software").SubkeyOrNew("Added");
    // The bytes are little-endian: 1, 0, 0, 0 is the number 1 and is written as dword:00000001.
    added.SetValue("x", REG_DWORD, {1, 0, 0, 0});

    EXPECT_EQ(hive.Serialize(),
              Header +
                  "; the operator's notes, where it was data dir=C:\\Tamvik\\\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                  "  \"port\"=\"2000\" ; moved from 1800\r\n"
                  "\"enable log\"=\"true\"\r\n"
                  "\r\n"
                  "   ; an indented comment\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                  "\"kept\"=hex:01,02,\\  \r\n"
                  "  03\r\n"
                  "\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n"
                  "\"data file\"=\"/srv/tamvik/users.txt\"\r\n"
                  "\"log file\"=\"/srv/tamvik/log.txt\"\r\n"
                  "; a last word\r\n"
                  "\r\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Added]\r\n"
                  "\"x\"=dword:00000001\r\n");
}

TEST(HiveText, ARewrittenValueKeepsItsIndentationAndAMultiLineValueIsReplacedWhole)
{
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    // "b" takes two lines. If only its first line were replaced, the leftover "  02" would stand
    // alone and the text would no longer parse.
    ASSERT_TRUE(Succeeded(hive.Parse(Header + "[HKEY_LOCAL_MACHINE\\A]\r\n\t\"b\"=hex:01,\\\r\n  02\r\n\"c\"=\"d\"\r\n")));
    hive.Find({"A"})->SetValue("b", REG_BINARY, {0xff});
    EXPECT_EQ(hive.Serialize(), Header + "[HKEY_LOCAL_MACHINE\\A]\r\n\t\"b\"=hex:ff\r\n\"c\"=\"d\"\r\n");
}

// One hive text and what reading it should give. The expected port is compared only when the text
// is readable, so refused cases leave it empty.
struct ParseCase {
    const char* name;
    std::string body;     // after the header
    std::string port;     // the port as read, or "<none>"
    bool readable;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class HiveLines : public testing::TestWithParam<ParseCase> {};

TEST_P(HiveLines, AreReadAsTheOperatorMeantThem)
{
    const ParseCase& c = GetParam();
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    // The section line comes first, so every body starts inside the settings key and may hold only
    // values and comments.
    Result<> parsed = hive.Parse(Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n" + c.body);
    EXPECT_EQ(static_cast<bool>(parsed), c.readable) << FailureWords(parsed);
    if (c.readable) {
        EXPECT_EQ(StringValue(hive, Settings, "port"), c.port);
    }
}

// The two type cases are a pair. hex(100000001) is 2^32 + 1, which would wrap to 1, the string
// type, if it were cut to 32 bits, so it must be refused. hex(000000001) has as many digits but is
// just 1, so counting digits is not enough. In the key line case the comment holds a bracket of
// its own, so the key's end cannot be found by looking for the last "]" on the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiveLines,
    testing::Values(
        ParseCase{"CommentEndingInABackslash", "; dir=C:\\old\\\r\n\"port\"=\"2000\"\r\n", "2000", true},
        ParseCase{"IndentedComment", "  ; a note\r\n\"port\"=\"2001\"\r\n", "2001", true},
        ParseCase{"CommentAfterAValue", "\"port\"=\"2002\" ; a note\r\n", "2002", true},
        ParseCase{"CommentAfterADword", "\"n\"=dword:00000001 ; one\r\n\"port\"=\"2003\"\r\n", "2003", true},
        ParseCase{"BlanksAfterAContinuation", "\"b\"=hex:01,\\ \t\r\n 02\r\n\"port\"=\"2004\"\r\n", "2004", true},
        ParseCase{"IndentedValue", "   \"port\"=\"2005\"\r\n", "2005", true},
        ParseCase{"DeletedThenSetAgain", "\"port\"=\"1\"\r\n\"port\"=-\r\n\"port\"=\"2006\"\r\n", "2006", true},
        ParseCase{"KeyLineWithAComment", "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv] ; [again]\r\n\"port\"=\"2007\"\r\n",
                  "2007", true},
        ParseCase{"TextAfterAQuotedValue", "\"port\"=\"2008\" x\r\n", "", false},
        ParseCase{"TypeBeyond32Bits", "\"v\"=hex(100000001):00\r\n", "", false},
        ParseCase{"TypeWithLeadingZeros", "\"v\"=hex(000000001):61,00,00,00\r\n\"port\"=\"2009\"\r\n", "2009", true}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HiveText, RemovingWhatIsNotThereChangesNothingAndMakesNothing)
{
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    // The path to delete has three levels and none of them exists. Walking it with a call that
    // makes missing keys would leave "Software" behind, which the Find below would show.
    const std::string text = Header + "[-HKEY_LOCAL_MACHINE\\Software\\NotThere\\Sub\\Leaf]\r\n";
    ASSERT_TRUE(Succeeded(hive.Parse(text)));
    EXPECT_EQ(hive.Find({"Software"}), nullptr);
    EXPECT_EQ(hive.Serialize(), text);
}

TEST(HiveText, StringDataWrittenElsewhereKeepsItsBytes)
{
    // Odd lengths, a lone high surrogate (D800) and units DC80..DCFF another program wrote.
    const std::string body = "[HKEY_LOCAL_MACHINE\\A]\r\n"
                             "\"odd1\"=hex(1):61,00,62\r\n"
                             "\"odd2\"=hex(2):61,00,62\r\n"
                             "\"odd7\"=hex(7):61,00,62\r\n"
                             "\"lone\"=hex(1):00,d8,41,00,00,00\r\n"
                             "\"low\"=hex(1):c3,dc,a9,dc,00,00\r\n";
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    ASSERT_TRUE(Succeeded(hive.Parse(Header + body)));
    HiveKey* key = hive.Find({"A"});
    // The pair 61,00 is one unit and gives "a"; the single byte 62 left over is kept as "b". No
    // terminator is added, so the data has two bytes.
    EXPECT_EQ(key->FindValue("odd1")->data, (std::vector<BYTE>{'a', 'b'}));
    EXPECT_EQ(key->FindValue("odd2")->data, (std::vector<BYTE>{'a', 'b'}));
    EXPECT_EQ(key->FindValue("odd7")->data, (std::vector<BYTE>{'a', 'b'}));
    // Read back and set again as the program would: nothing changes, not a byte.
    for (const char* name : {"odd1", "odd2", "odd7", "lone", "low"}) {
        HiveValue copy = *key->FindValue(name);
        EXPECT_FALSE(key->SetValue(name, copy.type, copy.data)) << name;
    }
    // This makes the hive changed, so Serialize has to mix a new line with old ones. The odd hex
    // lines must still come out as they were written, not built again from their decoded bytes.
    key->SetValue("new", REG_SZ, Sz("n"));
    EXPECT_EQ(hive.Serialize(), Header + body + "\"new\"=\"n\"\r\n");
    // And a whole file in UTF-16LE comes back in UTF-16LE, lone surrogates and all.
    std::string utf16 = "\xFF\xFE";
    // Adding a zero after each byte makes UTF-16LE only because all these characters are ASCII.
    for (char c : Header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"s\"=\"") {
        utf16 += c;
        utf16 += '\0';
    }
    // The length is given because the literal holds zero bytes and would otherwise end at the
    // first one, leaving nothing.
    utf16 += std::string("\x00\xD8\x80\xDC\x22\x00\x0D\x00\x0A\x00", 10);  // D800 DC80 " CR LF
    RegistryHive wide("HKEY_LOCAL_MACHINE");
    ASSERT_TRUE(Succeeded(wide.Parse(utf16)));
    EXPECT_EQ(wide.Serialize(), utf16);
}

TEST(HiveText, CraftedShapesAreParsedOrRefusedInUnderASecond)
{
    struct Shape {
        const char* name;
        std::string text;
        bool readable;
    };
    std::vector<Shape> shapes;
    {
        // The deletions run in the order of the insertions. A parser that searched or shifted the
        // whole list for each one would take up to 100,000 x 100,000 steps.
        std::string t = Header + "[HKEY_LOCAL_MACHINE\\K]\r\n";
        for (int k = 0; k < 100000; ++k)
            t += "\"v" + std::to_string(k) + "\"=\"x\"\r\n";
        for (int k = 0; k < 100000; ++k)
            t += "\"v" + std::to_string(k) + "\"=-\r\n";
        shapes.push_back({"100,000 values then their deletions", std::move(t), true});
    }
    {
        // The same load on subkeys, all directly below the root, so that finding and removing a
        // sibling must not depend on how many there are.
        std::string t = Header;
        for (int k = 0; k < 40000; ++k)
            t += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(k) + "]\r\n";
        for (int k = 0; k < 40000; ++k)
            t += "[-HKEY_LOCAL_MACHINE\\K" + std::to_string(k) + "]\r\n";
        shapes.push_back({"40,000 keys then their deletions", std::move(t), true});
    }
    {
        // The name is 5,242,880 bytes long. Copying the joined line again for each of the 600,000
        // continuations would move about 3 terabytes, so the pieces must be gathered in one pass.
        std::string t = Header + "[HKEY_LOCAL_MACHINE\\K]\r\n\"" + std::string(5 << 20, 'n') + "\"=hex:00,\\\r\n";
        for (int k = 0; k < 600000; ++k)
            t += "  01,\\\r\n";
        // No backslash here: this line ends the value.
        t += "  02\r\n";
        shapes.push_back({"a 5 MB name and 600,000 continuation lines", std::move(t), true});
    }
    {
        // Depth must be limited while the path is read, since recursion over 100,000 nested keys
        // could exhaust the stack.
        std::string t = Header + "[HKEY_LOCAL_MACHINE";
        for (int k = 0; k < 100000; ++k)
            t += "\\k";
        shapes.push_back({"a key 100,000 levels deep", t + "]\r\n", false});
    }
    {
        // Exactly MaxKeyDepth names below the root, so the limit itself is still allowed.
        std::string t = Header + "[HKEY_LOCAL_MACHINE";
        for (size_t k = 0; k < MaxKeyDepth; ++k)
            t += "\\k";
        shapes.push_back({"a key as deep as allowed", t + "]\r\n\"v\"=\"x\"\r\n", true});
    }
    for (const Shape& shape : shapes) {
        RegistryHive hive("HKEY_LOCAL_MACHINE");
        double seconds = 0;
        Result<> parsed = TimedParse(hive, shape.text, seconds);
        EXPECT_EQ(static_cast<bool>(parsed), shape.readable) << shape.name << ": " << FailureWords(parsed);
        EXPECT_LT(seconds, 1.0) << shape.name;
        if (shape.readable) {
            // Written back unchanged, and as quickly.
            double start = ThreadSeconds();
            // Comparing sizes keeps a failure message to two numbers instead of megabytes of text.
            EXPECT_EQ(hive.Serialize().size(), shape.text.size()) << shape.name;
            EXPECT_LT(ThreadSeconds() - start, 1.0) << shape.name;
        }
    }
}

namespace {

// A whole file before and after one edit, the setting of port. Both texts are compared byte for
// byte, line ends included.
struct EditCase {
    const char* name;
    std::string before;  // the whole file
    std::string after;   // once port is set to 6191
};

void PrintTo(const EditCase& c, std::ostream* out)
{
    *out << c.name;
}

class HiveEdits : public testing::TestWithParam<EditCase> {};

} // namespace

TEST_P(HiveEdits, AreWrittenAsTheOperatorWouldAndReadBack)
{
    const EditCase& c = GetParam();
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    ASSERT_TRUE(Succeeded(hive.Parse(c.before)));
    // SubkeyOrNew serves both kinds of case: it finds the key where the file has one and makes it
    // where the file is empty or blank.
    hive.Root().SubkeyOrNew("Software").SubkeyOrNew("TamvikRegSrv").SetValue("port", REG_SZ, Sz("6191"));
    std::string written = hive.Serialize();
    EXPECT_EQ(written, c.after);
    RegistryHive again("HKEY_LOCAL_MACHINE");
    // Reading the result in a second hive shows that the new text stands by itself, without help
    // from what the first hive holds in memory.
    ASSERT_TRUE(Succeeded(again.Parse(written))) << written;
    EXPECT_EQ(StringValue(again, Settings, "port"), "6191");
    EXPECT_EQ(again.Serialize(), written);  // read and written again: the same bytes
}

// Added lines take their line end from the file, and an empty file gets LF. After a value that
// ends in an open continuation, a blank line is added before port; otherwise the port line would
// be taken for more hex data. If that last line has no line end, it is finished first, which is
// why two CR LF pairs appear. A replaced value keeps what surrounds it: indentation, its own line
// end or the lack of one, and the comment on its last line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiveEdits,
    testing::Values(
        EditCase{"BlankLinesOnly", "\r\n\r\n\r\n",
                 "Windows Registry Editor Version 5.00\r\n\r\n\r\n\r\n"
                 "\r\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=\"6191\"\r\n"},
        EditCase{"Empty", "",
                 "Windows Registry Editor Version 5.00\n"
                 "\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n\"port\"=\"6191\"\n"},
        EditCase{"AFinalContinuation",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"b\"=hex:01,\\\r\n",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"b\"=hex:01,\\\r\n\r\n\"port\"=\"6191\"\r\n"},
        EditCase{"AFinalContinuationWithACommentAndNoLineEnd",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"b\"=hex:01,\\ ;more",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"b\"=hex:01,\\ ;more\r\n\r\n"
                          "\"port\"=\"6191\"\r\n"},
        EditCase{"AChangedLineKeepsItsCommentAndIndentation",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\t\"port\"=\"+6191\"   ; agreed with IT\r\n",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\t\"port\"=\"6191\"   ; agreed with IT\r\n"},
        EditCase{"AQuotedSemicolonIsNoComment",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=\"1;2\";x\r\n",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=\"6191\";x\r\n"},
        EditCase{"AChangedCrLfLineInAnLfFileKeepsItsLineEnd",
                 "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
                 "\"port\"=\"1800\"\r\n\"autostart\"=\"true\"\n",
                 "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\n"
                 "\"port\"=\"6191\"\r\n\"autostart\"=\"true\"\n"},
        EditCase{"AChangedLastLineWithoutALineEndStaysWithout",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=\"1800\" ;x",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=\"6191\" ;x"},
        EditCase{"AMultiLineValueReplacedByAStringKeepsItsLastComment",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=hex:01,\\\r\n  02 ; two\r\n",
                 Header + "[HKEY_LOCAL_MACHINE\\Software\\TamvikRegSrv]\r\n\"port\"=\"6191\" ; two\r\n"}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });
