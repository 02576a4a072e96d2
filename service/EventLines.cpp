/*
 * Builds the text of the event lines: a bracketed timestamp with SRV for the server or C and a
 * number for a connection, then the sentence and CR LF. Nothing is kept between calls except the
 * cached timestamp text, and the callers pass the timestamp in. Addresses go through BracketsFor,
 * so that a port can be told from the end of an IPv6 address.
 */
#include "service/EventLines.h"

CString EventTimestamp(const CTime& time)
{
    // A registration takes three timestamps, and thousands come in a second: the text
    // is made once for each second.
    static std::time_t madeFor = -1;
    static CString made;
    // The test is for a different second, not a later one, so a clock set back gets a fresh text
    // too.
    if (time.GetTime() != madeFor) {
        made = time.Format("%H:%M:%S %m/%d/%Y");
        madeFor = time.GetTime();
    }
    return made;
}

CString StartLine(const CString& timestamp, UINT port)
{
    CString line;
    // A variadic %s takes a char pointer, not a CString object, hence GetString; the cast gives %d
    // the int it reads.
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

CString ServerLine(const CString& timestamp, const char* sentence)
{
    return "[" + timestamp + " SRV] " + sentence + "\r\n";
}

CString ReopenedLine(const CString& timestamp)
{
    return ServerLine(timestamp, "Output files reopened.");
}

namespace {
// An IPv6 address goes in brackets, so that its port stands apart (RFC 5952): the
// line is still made in one format, as it is for every registration.
struct Brackets {
    const char* open;
    const char* close;
};

Brackets BracketsFor(const CString& address)
{
    return address.Find(':') >= 0 ? Brackets{"[", "]"} : Brackets{"", ""};
}

// A connection refused or reset by the server, and why.
CString EndedLine(const CString& timestamp, int number, const CString& address, UINT port, const char* how,
                  const char* why)
{
    Brackets b = BracketsFor(address);
    CString line;
    // The format puts the colon before why and the full stop after it, so why is a clause without
    // a full stop of its own.
    line.Format("[%s C%d] Connection from %s%s%s:%d %s: %s.\r\n", timestamp.GetString(), number, b.open,
                address.GetString(), b.close, static_cast<int>(port), how, why);
    return line;
}

} // namespace

CString ConnectLine(const CString& timestamp, int number, const CString& address, UINT port)
{
    Brackets b = BracketsFor(address);
    CString line;
    line.Format("[%s C%d] Connect from %s%s%s:%d\r\n", timestamp.GetString(), number, b.open, address.GetString(),
                b.close, static_cast<int>(port));
    return line;
}

CString ProxiedConnectLine(const CString& timestamp, int number, const CString& client, UINT clientPort,
                           const CString& proxy, UINT proxyPort)
{
    // Each address gets its own brackets, because an IPv6 client may come through an IPv4 proxy,
    // or the reverse.
    Brackets c = BracketsFor(client);
    Brackets p = BracketsFor(proxy);
    CString line;
    line.Format("[%s C%d] Connect from %s%s%s:%d via %s%s%s:%d\r\n", timestamp.GetString(), number, c.open,
                client.GetString(), c.close, static_cast<int>(clientPort), p.open, proxy.GetString(), p.close,
                static_cast<int>(proxyPort));
    return line;
}

CString RefusedLine(const CString& timestamp, int number, const CString& address, UINT port, const char* why)
{
    return EndedLine(timestamp, number, address, port, "refused", why);
}

CString ResetLine(const CString& timestamp, int number, const CString& address, UINT port, const char* why)
{
    return EndedLine(timestamp, number, address, port, "reset", why);
}

CString LimitResetsLine(const CString& timestamp, unsigned long overClient, UINT perClient, UINT ipv6Prefix,
                        unsigned long toMakeRoom, UINT openAtMost)
{
    CString line;
    // The sentence names the prefix before the share, so ipv6Prefix and perClient stand in the
    // opposite order to the parameters. Both are UINT, so a compiler would not notice them
    // swapped.
    line.Format("[%s SRV] Connections reset at the limits: %lu from clients (an IPv6 client by its /%u) that held %u "
                "already, %lu of the oldest unfinished to stay within %u open.\r\n",
                timestamp.GetString(), overClient, ipv6Prefix, perClient, toMakeRoom, openAtMost);
    return line;
}

CString NotStableResetsLine(const CString& timestamp, unsigned long count, UINT timeoutS)
{
    CString line;
    // The timeout comes before the count here, and the two differ in width: %u for the UINT, %lu
    // for the unsigned long.
    line.Format("[%s SRV] Connections reset because their record was not on stable storage within %u s: %lu; "
                "their clients send again.\r\n",
                timestamp.GetString(), timeoutS, count);
    return line;
}

CString RecordAddress(const CString& address)
{
    Brackets b = BracketsFor(address);
    return b.open + address + b.close;
}

CString MessageLine(const CString& timestamp, int number, const CString& text)
{
    CString line;
    // The text is an argument and never the format, so a percent sign in it is printed as it
    // stands. Line breaks are not removed here; one would split the entry in two, which is why
    // MessageAssembler::Finish strips them.
    line.Format("[%s C%d] %s\r\n", timestamp.GetString(), number, text.GetString());
    return line;
}

CString DisconnectLine(const CString& timestamp, int number, const CString& address, UINT port)
{
    CString line;
    Brackets b = BracketsFor(address);
    line.Format("[%s C%d] Disconnect from %s%s%s:%d\r\n", timestamp.GetString(), number, b.open,
                address.GetString(), b.close, static_cast<int>(port));
    return line;
}
