/*
 * Fixes the text of the event lines byte for byte, from the timestamp to the closing line break. A
 * table holds one or more finished lines of each form beside the expected text, with the edge
 * cases of empty message, missing peer and huge port. The last test passes a timestamp full of
 * pattern characters to the three lines that take nothing else, and compares them with formatted
 * ones.
 */
#include "service/EventLines.h"

#include <gtest/gtest.h>

TEST(EventLines, TimestampIsNineteenCharactersOfLocalTime)
{
    CString ts = EventTimestamp(CTime(959781787));
    EXPECT_STREQ(ts, "14:03:07 05/31/2000");
    EXPECT_EQ(ts.GetLength(), 19);
    // 946684800 is the start of 2000 in UTC, and 9 hours and 65 seconds later it is 09:01:05, so
    // hour, minute, second, day and month each need their leading zero. Both expected texts hold
    // where local time is UTC.
    EXPECT_STREQ(EventTimestamp(CTime(946684800 + 3600 * 9 + 65)), "09:01:05 01/01/2000");
}

struct LineCase {
    const char* name;
    CString line;
    const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class EveryLineForm : public testing::TestWithParam<LineCase> {};

TEST_P(EveryLineForm, IsByteExact)
{
    EXPECT_STREQ(GetParam().line, GetParam().expected);
}

const CString ts = "14:03:07 05/31/2000";

// Message text is data and not a pattern, so its "%s%d" must come out as it went in. The port
// 4294967291 is 2^32 - 5, which read as a signed 32-bit number is -5.
INSTANTIATE_TEST_SUITE_P(
    EventLines, EveryLineForm,
    testing::Values(
        LineCase{"Start", StartLine(ts, 1800), "[14:03:07 05/31/2000 SRV] Server started. Listening on port 1800.\r\n"},
        LineCase{"Failure", FailureLine(ts), "[14:03:07 05/31/2000 SRV] Server failed to start.\r\n"},
        LineCase{"Stop", StopLine(ts), "[14:03:07 05/31/2000 SRV] Server stopped.\r\n"},
        LineCase{"Closing", ClosingLine(ts), "[14:03:07 05/31/2000 SRV] Server Application Closed.\r\n"},
        LineCase{"Connect", ConnectLine(ts, 0, "10.0.0.7", 1043),
                 "[14:03:07 05/31/2000 C0] Connect from 10.0.0.7:1043\r\n"},
        LineCase{"ConnectC10", ConnectLine(ts, 10, "127.0.0.1", 65535),
                 "[14:03:07 05/31/2000 C10] Connect from 127.0.0.1:65535\r\n"},
        LineCase{"Message", MessageLine(ts, 3, "100% [sure] %s%d10.0.0.7"),
                 "[14:03:07 05/31/2000 C3] 100% [sure] %s%d10.0.0.7\r\n"},
        LineCase{"EmptyMessage", MessageLine(ts, 3, ""), "[14:03:07 05/31/2000 C3] \r\n"},
        LineCase{"Disconnect", DisconnectLine(ts, 12, "10.0.0.7", 1043),
                 "[14:03:07 05/31/2000 C12] Disconnect from 10.0.0.7:1043\r\n"},
        LineCase{"DisconnectNoPeer", DisconnectLine(ts, 1, "", 0),
                 "[14:03:07 05/31/2000 C1] Disconnect from :0\r\n"},
        // A port above 2^31 prints as a signed number, as %d does.
        LineCase{"StartSigned", StartLine(ts, 4294967291u),
                 "[14:03:07 05/31/2000 SRV] Server started. Listening on port -5.\r\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(EventLines, ConcatenatedLinesMatchFormattedOnes)
{
    // A timestamp with pattern characters must come out unchanged either way.
    const CString odd = "%d%s [x] %%";
    CString formatted;
    // Here the timestamp is an argument, so its percent signs are copied unread. A function using
    // it as part of a pattern would turn "%%" into "%" and look for arguments that are not there.
    formatted.Format("[%s SRV] Server stopped.\r\n", odd.GetString());
    EXPECT_EQ(StopLine(odd), formatted);
    formatted.Format("[%s SRV] Server failed to start.\r\n", odd.GetString());
    EXPECT_EQ(FailureLine(odd), formatted);
    formatted.Format("[%s SRV] Server Application Closed.\r\n", odd.GetString());
    EXPECT_EQ(ClosingLine(odd), formatted);
}
