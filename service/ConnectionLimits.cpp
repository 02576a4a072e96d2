#include "service/ConnectionLimits.h"

#include "service/EventLines.h"

bool ClientBook::Admit(const CString& client, UINT most)
{
    UINT& open = m_open[client.GetString()];
    if (open >= most) {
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

CString LimitResets::TakeLine(const CString& timestamp, UINT perClient, UINT openAtMost)
{
    CString line = LimitResetsLine(timestamp, m_overClient, perClient, m_toMakeRoom, openAtMost);
    m_overClient = 0;
    m_toMakeRoom = 0;
    return line;
}
