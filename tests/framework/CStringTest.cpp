/*
 * Pins down how CString formats, replaces, searches, cuts, compares and joins text, with weight on
 * the edges: long results, empty patterns, indexes outside the text and bytes above 127. Each test
 * builds its own strings and shares nothing with the others.
 */
#include "platform/framework/CString.h"

#include <gtest/gtest.h>

TEST(CString, FormatPrintsArgumentsLiterally)
{
    CString s;
    s.Format("[%s C%d] %s", "a%sb", -7, "100% [x]");
    EXPECT_STREQ(s, "[a%sb C-7] 100% [x]");
}

TEST(CString, FormatHasNoLengthLimit)
{
    std::string big(5000, 'x');
    CString s;
    s.Format("<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(s.Right(2), CString("x>"));
}

TEST(CString, ReplaceRemovesEveryOccurrence)
{
    CString s("a\r\nb\r\r\nc\n");
    EXPECT_EQ(s.Replace("\r", ""), 3);
    EXPECT_EQ(s.Replace("\n", ""), 3);
    EXPECT_STREQ(s, "abc");
    // An empty pattern counts as no match and leaves the text alone.
    EXPECT_EQ(s.Replace("", "x"), 0);
    EXPECT_EQ(s.Replace("b", "XYZ"), 1);
    EXPECT_STREQ(s, "aXYZc");
}

TEST(CString, SearchesAndCutsOutsideTheTextGiveNothingRatherThanFail)
{
    CString s("line1\r\nline2\r\n");
    EXPECT_EQ(s.Find("\r\n"), 5);
    // The text has 14 characters with line ends at 5 and 12; starting at 6, on the line feed,
    // misses the first pair.
    EXPECT_EQ(s.Find("\r\n", 6), 12);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.Find('l', 100), -1);
    EXPECT_EQ(s.ReverseFind('l'), 7);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    EXPECT_STREQ(s.Mid(7), "line2\r\n");
    EXPECT_STREQ(s.Mid(3, 2), "e1");
    EXPECT_STREQ(s.Mid(100), "");
    // A negative start counts as 0, and the length stays 2.
    EXPECT_STREQ(s.Mid(-3, 2), "li");
    EXPECT_STREQ(s.Left(4), "line");
    EXPECT_STREQ(s.Right(3), "2\r\n");
    EXPECT_STREQ(s.Left(99), s);
}

TEST(CString, KeepsHighBytesAndStopsAtNul)
{
    const char bytes[] = {'\x05', '\xff', '\x80', 'a', '\0', 'b', '\0'};
    CString s(bytes);
    ASSERT_EQ(s.GetLength(), 4);
    // Where char is signed, 0xFF would read as -1, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(s[1]), 0xFF);
    CString tail = s.Mid(1);
    EXPECT_EQ(tail.GetLength(), 3);
}

TEST(CString, ComparesWithoutCaseOnlyWholeTextsAndJoinsAnyPieces)
{
    CString s("TrUe");
    EXPECT_EQ(s.CompareNoCase("true"), 0);
    EXPECT_NE(s.CompareNoCase("true "), 0);
    CString joined = "[" + s + " x" + CString("]") + '!';
    EXPECT_STREQ(joined, "[TrUe x]!");
    joined.Empty();
    EXPECT_TRUE(joined.IsEmpty());
    EXPECT_TRUE(CString(nullptr).IsEmpty());
}
