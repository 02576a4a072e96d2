/*
 * Checks that CTime takes the current time from a clock the test sets and formats it in the local
 * time zone.
 */
#include "platform/framework/CTime.h"

#include "tests/support/SettableClock.h"

#include <gtest/gtest.h>

TEST(CTime, CurrentTimeReadsTheSettableClock)
{
    SettableClock clock(959781787);  // 2000-05-31 14:03:07 UTC
    EXPECT_EQ(CTime::GetCurrentTime().GetTime(), 959781787);
    EXPECT_STREQ(CTime::GetCurrentTime().Format("%H:%M:%S %m/%d/%Y"), "14:03:07 05/31/2000");
    clock.Advance(3600 * 24 * 365);
    EXPECT_STREQ(CTime::GetCurrentTime().Format("%Y"), "2001");
}

TEST(CTime, FormatUsesLocalTime)
{
    // The test programs run with TZ=UTC; another zone must shift the hour.
    setenv("TZ", "Europe/Oslo", 1);
    tzset();
    // Oslo is two hours ahead of UTC in summer, so 14:03 becomes 16:03.
    EXPECT_STREQ(CTime(959781787).Format("%H:%M"), "16:03");
    // TZ belongs to the whole process, so it is put back for later tests.
    setenv("TZ", "UTC", 1);
    tzset();
}
