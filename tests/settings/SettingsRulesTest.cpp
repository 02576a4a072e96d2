/*
 * Pins down how settings text turns into values and back: ports, switches, file paths, the working
 * directory and bounded counts. Most tests run a table of inputs through one conversion function
 * and print the offending text on failure. None of them opens a registry key; the working
 * directory test alone touches the file system.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Empty text gives 1800, while text without leading digits gives 0. Negative numbers wrap to
// unsigned and are written back as signed: "-5" becomes 4294967291 and prints as "-5" again. A
// number above the signed range stops at 2147483647.
TEST(SettingsRules, PortIsTakenAsAtoiDoesAndKeptBitForBit)
{
    struct Case {
        const char* text;
        UINT port;
        const char* written;
    } cases[] = {
        {"", 1800, "1800"},          {"  99", 99, "99"},
        {"\t+42", 42, "42"},         {"12abc", 12, "12"},
        {"abc", 0, "0"},             {"-5", 4294967291u, "-5"},
        {"20000", 20000, "20000"},   {"4294967291", 2147483647u, "2147483647"},
        {"-2147483648", 2147483648u, "-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortFromText(c.text), c.port) << "'" << c.text << "'";
        EXPECT_STREQ(PortText(PortFromText(c.text)), c.written) << "'" << c.text << "'";
    }
}

TEST(SettingsRules, SwitchIsOnExactlyForTrueInAnyCase)
{
    for (const char* on : {"true", "TRUE", "True", "tRuE"})
        EXPECT_TRUE(SwitchFromText(on)) << on;
    for (const char* off : {"", "yes", "1", "on", "true ", " true", "false", "truee"})
        EXPECT_FALSE(SwitchFromText(off)) << "'" << off << "'";
    EXPECT_STREQ(SwitchText(TRUE), "true");
    EXPECT_STREQ(SwitchText(FALSE), "false");
}

TEST(SettingsRules, EmptyPathGivesTheDefaultInTheDirectory)
{
    EXPECT_STREQ(PathFromText("", "/srv/reg", DEFAULT_LOG_NAME), "/srv/reg/log.txt");
    EXPECT_STREQ(PathFromText("", "/", DEFAULT_DATA_NAME), "/tamvikusers.txt");  // the root: one separator
    EXPECT_STREQ(PathFromText("", "", DEFAULT_LOG_NAME), "/log.txt");
    // Only a path of no length counts as empty; a single space is kept as a path.
    EXPECT_STREQ(PathFromText(" ", "/srv", DEFAULT_LOG_NAME), " ");
    EXPECT_STREQ(PathFromText("/x/y.log", "/srv", DEFAULT_LOG_NAME), "/x/y.log");
}

TEST(SettingsRules, WorkingDirectoryIsTheProcesssOwnBeyond260Bytes)
{
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    std::string deep = "/tmp/tamvik-settings-" + std::to_string(getpid());
    // Six components of 61 bytes, slash included, add 366 bytes, so the path passes 260 whatever
    // the prefix.
    std::string path = deep;
    for (int k = 0; k < 6; ++k)
        path += "/" + std::string(60, static_cast<char>('a' + k));
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
    ASSERT_EQ(chdir(path.c_str()), 0);
    EXPECT_STREQ(WorkingDirectory(), path.c_str());
    EXPECT_GT(path.size(), 260u);
    // Leave the deep directory before removing it, or the process would be left in a deleted one.
    ASSERT_EQ(chdir(before), 0);
    system(("rm -rf '" + deep + "'").c_str());
}

TEST(SettingsRules, ACountIsAWholeNumberWithinItsBoundsOrRefused)
{
    struct Case {
        const char* text;
        bool taken;
        UINT value;
    } cases[] = {
        {"10", true, 10},       {" 3600\t", true, 3600}, {"1", true, 1},
        {"0", false, 7},        {"3601", false, 7},      {"", false, 7},
        {"+5", false, 7},       {"-5", false, 7},        {"5s", false, 7},
        {"5 5", false, 7},      {"99999999999999999999", false, 7},
    };
    for (const Case& c : cases) {
        // No accepted case yields 7, so finding it afterwards shows that a refusal left the output
        // alone. Both bounds are inclusive: 1 is taken, 0 and 3601 are not.
        UINT value = 7;
        EXPECT_EQ(CountFromText(c.text, 1, 3600, value), c.taken) << "'" << c.text << "'";
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
    }
}
