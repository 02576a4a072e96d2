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

CString Endpoint(const CString& address, UINT port)
{
    CString text;
    // An IPv6 address in brackets, so that its port stands apart (RFC 5952).
    if (address.Find(':') >= 0)
        text.Format("[%s]:%d", address.GetString(), static_cast<int>(port));
    else
        text.Format("%s:%d", address.GetString(), static_cast<int>(port));
    return text;
}

CString ConnectLine(const CString& timestamp, int number, const CString& address, UINT port)
{
    CString line;
    line.Format("[%s C%d] Connect from %s\r\n", timestamp.GetString(), number, Endpoint(address, port).GetString());
    return line;
}

CString ProxiedConnectLine(const CString& timestamp, int number, const CString& client, UINT clientPort,
                           const CString& proxy, UINT proxyPort)
{
    CString line;
    line.Format("[%s C%d] Connect from %s via %s\r\n", timestamp.GetString(), number,
                Endpoint(client, clientPort).GetString(), Endpoint(proxy, proxyPort).GetString());
    return line;
}

CString RefusedLine(const CString& timestamp, int number, const CString& address, UINT port, const char* why)
{
    CString line;
    line.Format("[%s C%d] Connection from %s refused: %s.\r\n", timestamp.GetString(), number,
                Endpoint(address, port).GetString(), why);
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
    line.Format("[%s C%d] Disconnect from %s\r\n", timestamp.GetString(), number,
                Endpoint(address, port).GetString());
    return line;
}
