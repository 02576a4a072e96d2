/*
 * Reads the current time through ReadClock and formats times as local text.
 */
#include "platform/framework/CTime.h"

#include "platform/system/SystemClock.h"

CTime CTime::GetCurrentTime()
{
    return CTime(ReadClock());
}

CString CTime::Format(const char* format) const
{
    std::tm local{};
    localtime_r(&m_time, &local);
    char buffer[512];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return CString(buffer, static_cast<int>(length));
}
