/*
 * Turns an address into the text that stands for one client, counts open connections under that
 * text, and words the tallies of resets as log lines. Admit and Leave find each other's count by
 * this text alone, so a connection has to leave under the same text it was admitted with.
 */
#include "service/ConnectionLimits.h"

#include "service/EventLines.h"

#include "platform/system/sockets/Sockets.h"

CString ClientOfAddress(const CString& address, UINT ipv6PrefixBits)
{
    unsigned char bytes[16];
    if (InetPtonA(AF_INET6, address.GetString(), bytes) != 1)
        return address;
    // Clears every bit past the prefix, highest first in each byte: with 64, 2001:db8:1:2:3::9
    // becomes 2001:db8:1:2::/64.
    for (UINT bit = ipv6PrefixBits; bit < 128; ++bit)
        bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    char text[64] = {};
    if (!InetNtopA(AF_INET6, bytes, text, sizeof text))
        return address;
    CString client;
    client.Format("%s/%u", text, ipv6PrefixBits);
    return client;
}

bool ClientBook::Admit(const CString& client, UINT most, UINT elsewhere)
{
    // The lookup creates a zero entry for a new client, so a refusal has to erase it again, or
    // refused clients would pile up in the map.
    UINT& open = m_open[client.GetString()];
    if (open + elsewhere >= most) {
        if (open == 0)
            m_open.erase(client.GetString());
        return false;
    }
    ++open;
    return true;
}

void ClientBook::Leave(const CString& client)
{
    auto it = m_open.find(client.GetString());
    if (it != m_open.end() && --it->second == 0)
        m_open.erase(it);
}

std::vector<CString> LimitResets::TakeLines(const CString& timestamp, const ConnectionLimits& limits,
                                           UINT openAtMost)
{
    std::vector<CString> lines;
    if (m_overClient + m_toMakeRoom > 0)
        lines.push_back(LimitResetsLine(timestamp, m_overClient, limits.perClient, limits.ipv6ClientPrefix,
                                        m_toMakeRoom, openAtMost));
    if (m_notStable > 0)
        lines.push_back(NotStableResetsLine(timestamp, m_notStable, limits.durabilityTimeoutMs / 1000));
    m_overClient = 0;
    m_toMakeRoom = 0;
    m_notStable = 0;
    return lines;
}
