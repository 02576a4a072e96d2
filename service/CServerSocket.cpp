#include "service/CServerSocket.h"

#include "service/ConsoleChannel.h"

#include <cstdlib>
#include <cstring>

void CServerSocket::PostLine(const CString& line, bool data)
{
    size_t length = static_cast<size_t>(line.GetLength());
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (!copy)
        return;
    std::memcpy(copy, line.GetString(), length);
    if (!m_pOwner || !IsWindow(m_pOwner->GetSafeHwnd())) {
        std::free(copy);
        return;
    }
    SendMessageA(m_pOwner->GetSafeHwnd(), WM_SERVER_LINE, data ? LINE_DATA : LINE_EVENT,
                 reinterpret_cast<LPARAM>(copy));
}
