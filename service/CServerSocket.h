#pragma once
// The registration server's socket in its two roles: the listener that owns the
// port (a member of the console), and a connection per accepted client, created by
// the listener and kept in its list until the next stop.
#include "platform/framework/CAsyncSocket.h"
#include "platform/framework/CPtrList.h"
#include "platform/framework/CString.h"
#include "platform/framework/CWnd.h"

class CServerSocket : public CAsyncSocket {
public:
    CServerSocket();
    ~CServerSocket() override;

    void SetOwner(CWnd* pOwner);
    // Creates the socket bound to the port on every local address and reports the
    // start or the failure. Does not listen.
    bool StartServer(UINT nPort);
    // Disconnects and deletes every listed connection, closes the listener, reports the stop.
    void StopServer();
    // Connections: reports the disconnect. Both roles: closes the socket.
    void Disconnect();
    // Hands a heap copy of the line to the owner window over the console channel;
    // the owner frees it. Without an owner window the line is dropped. True when the
    // owner has taken it.
    bool PostLine(const CString& line, bool data);

    bool m_bOpen;
    bool m_bIsConnection;
    int m_nNumber;
    CPtrList* m_pConnections;
    CWnd* m_pOwner;

protected:
    void OnReceive(int nErrorCode) override;
    void OnAccept(int nErrorCode) override;
    void OnClose(int nErrorCode) override;
};
