#pragma once
// The registration server's socket: the listener that owns the port, and one
// connection per accepted client.
#include "platform/framework/CString.h"
#include "platform/framework/CWnd.h"

class CServerSocket {
public:
    CServerSocket() = default;

    void SetOwner(CWnd* pOwner) { m_pOwner = pOwner; }

    // Hands a heap copy of the line to the owner window over the console channel;
    // the owner frees it. Without an owner window the line is dropped.
    void PostLine(const CString& line, bool data);

    CWnd* m_pOwner = nullptr;
};
