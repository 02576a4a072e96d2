#include "service/EventLines.h"

CString EventTimestamp(const CTime& time)
{
    // A registration takes three timestamps, and thousands come in a second: the text
    // is made once for each second.
    static std::time_t madeFor = -1;
    static CString made;
    if (time.GetTime() != madeFor) {
        made = time.Format("%H:%M:%S %m/%d/%Y");
        madeFor = time.GetTime();
    }
    return made;
}

CString StartLine(const CString& timestamp, UINT port)
{
    CString line;
    line.Format("[%s SRV] Server started. Listening on port %d.\r\n", timestamp.GetString(), static_cast<int>(port));
    return line;
}

CString FailureLine(const CString& timestamp)
{
    return "[" + timestamp + " SRV] Server failed to start.\r\n";
}

CString StopLine(const CString& timestamp)
{
    return "[" + timestamp + " SRV] Server stopped.\r\n";
}

CString ClosingLine(const CString& timestamp)
{
    return "[" + timestamp + " SRV] Server Application Closed.\r\n";
}

CString ReopenedLine(const CString& timestamp)
{
    return "[" + timestamp + " SRV] Output files reopened.\r\n";
}

CString ConnectLine(const CString& timestamp, int number, const CString& address, UINT port)
{
    CString line;
    line.Format("[%s C%d] Connect from %s:%d\r\n", timestamp.GetString(), number, address.GetString(),
                static_cast<int>(port));
    return line;
}

CString MessageLine(const CString& timestamp, int number, const CString& text)
{
    CString line;
    line.Format("[%s C%d] %s\r\n", timestamp.GetString(), number, text.GetString());
    return line;
}

CString DisconnectLine(const CString& timestamp, int number, const CString& address, UINT port)
{
    CString line;
    line.Format("[%s C%d] Disconnect from %s:%d\r\n", timestamp.GetString(), number, address.GetString(),
                static_cast<int>(port));
    return line;
}
