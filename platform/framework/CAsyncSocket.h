#pragma once
// A non-blocking TCP socket whose notifications arrive as virtual calls through the
// message loop. Bound to every local address it takes IPv6 clients as well as IPv4
// ones (one dual-stack socket), or IPv4 alone where the system has no IPv6.
#include "platform/framework/CObject.h"
#include "platform/framework/CString.h"
#include "platform/system/sockets/SocketNotifier.h"
#include "platform/system/sockets/Sockets.h"

#include <array>
#include <cstdint>

// An address as 16 bytes: IPv6, or IPv4 as an IPv4-mapped address (this prefix, then
// its four bytes).
using SocketAddressBytes = std::array<std::uint8_t, 16>;
constexpr SocketAddressBytes Ipv4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// Its text, as GetPeerName gives it: dotted for IPv4, RFC 5952 (inet_ntop's form) for IPv6.
CString AddressText(const SocketAddressBytes& address);

class CAsyncSocket : public CObject, private SocketEventSink {
public:
    CAsyncSocket() = default;
    ~CAsyncSocket() override;
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    static constexpr long AllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

    // Makes the socket, selects lEvent and binds it to the port on lpszSocketAddress
    // (every local address, IPv6 and IPv4, when null). On a failed bind the socket is
    // closed again. Where IPv6 cannot be had, that is said once on standard error.
    BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM, long lEvent = AllEvents,
                LPCSTR lpszSocketAddress = nullptr);

    // Takes one pending connection into rConnectedSocket, which inherits this
    // socket's notification set.
    virtual BOOL Accept(CAsyncSocket& rConnectedSocket, SOCKADDR* lpSockAddr = nullptr, int* lpSockAddrLen = nullptr);
    // The address as text (dotted for an IPv4 client, also one that came as an
    // IPv4-mapped address; RFC 5952 for IPv6) and the port in host order; both left as
    // they were on failure. An accepted socket answers with the address the accept
    // gave, also after a reset.
    BOOL GetPeerName(CString& rPeerAddress, UINT& rPeerPort);
    BOOL GetSockName(CString& rSocketAddress, UINT& rSocketPort);
    // Never waits: SOCKET_ERROR when nothing is pending (GetLastError() then gives
    // WSAEWOULDBLOCK) or on a failure; 0 at end of stream.
    virtual int Receive(void* lpBuf, int nBufLen, int nFlags = 0);
    virtual int Send(const void* lpBuf, int nBufLen, int nFlags = 0);
    // SO_LINGER on an accepted socket asks how Close is to end the connection: {0, 0}
    // for a normal close (FIN), {1, 0} for a reset, which is also what it does unless
    // asked. The request is kept here and decided on at the close (ConnectionEnd.h), so
    // that a crash before it resets the client instead of telling it that what it sent
    // was taken.
    BOOL SetSockOpt(int nOptionName, const void* lpOptionValue, int nOptionLen, int nLevel = SOL_SOCKET);
    // Ends an accepted connection as asked, by the connection-end unit's rules: a normal
    // close waits for every durable write made before it; data read but not taken, or a
    // close after the program's closing sequence, resets.
    virtual void Close();
    // The layer's own: the client an accepted connection counts for while, closed, it
    // still waits for its record to be stable (ConnectionsWaitingForDurability).
    void CountWaitingAs(const CString& client) { m_strWaitingAs = client; }
    // The layer's own: why the connection is reset if it is, for the metrics; a
    // literal, kept until the close.
    void SetResetReason(const char* reason) { m_pszResetReason = reason; }
    static int GetLastError();

    operator SOCKET() const { return m_hSocket; }

    SOCKET m_hSocket = INVALID_SOCKET;

protected:
    virtual void OnReceive(int nErrorCode);
    virtual void OnSend(int nErrorCode);
    virtual void OnOutOfBandData(int nErrorCode);
    virtual void OnAccept(int nErrorCode);
    virtual void OnConnect(int nErrorCode);
    virtual void OnClose(int nErrorCode);

private:
    void OnSocketEvent(long fdEvent, int nErrorCode) override;
    bool Attach(int fd, long lEvent, bool connected);

    // Packed: a server holds one of these for every open connection, many thousands at once.
    SocketToken m_token = 0;
    SocketAddressBytes m_peerAddress{};
    CString m_strWaitingAs;
    const char* m_pszResetReason = nullptr;
    std::uint16_t m_nPeerPort = 0;
    std::uint8_t m_events = 0;  // the FD_ bits selected
    bool m_bConnected : 1 = false;
    bool m_bPeerKnown : 1 = false;
    bool m_bNormalClose : 1 = false;  // asked for with SO_LINGER {0, 0}
};

// Starts the socket service asking for version 1.1; FALSE when it cannot be had.
BOOL AfxSocketInit(struct WSADATA* lpwsaData = nullptr);
