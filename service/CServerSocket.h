#pragma once
// The registration server's socket in its two roles: the listener that owns the
// port (a member of the console), and a connection per accepted client, created by
// the listener and listed by it while it is open. A connection that has closed leaves
// the list and is deleted once no handler of it runs, so that a server running for
// months holds only its open connections.
#include "platform/framework/CAsyncSocket.h"
#include "platform/framework/CPtrList.h"
#include "platform/framework/CString.h"
#include "platform/framework/CWnd.h"
#include "platform/system/windows/Timers.h"
#include "service/ConnectionLimits.h"
#include "service/ProxyTrust.h"

#include <memory>

class MessageAssembler;
struct RecordFields;

// A client that does not end its stream has sent its message once nothing more has
// come for this long: longer than the 40 ms a Linux receiver delays its ACK (which a
// client's second small send may wait for) plus the round trip of a distant client.
constexpr UINT QUIET_MOMENT_MS = 200;

class CServerSocket : public CAsyncSocket {
public:
    CServerSocket();
    ~CServerSocket() override;

    void SetOwner(CWnd* pOwner);
    // Listener: the peers whose connections must begin with a PROXY header; null for none.
    void SetProxyTrust(const ProxyTrust* pTrust);
    // Listener: the bounds of its connections, taken at the next start.
    void SetLimits(const ConnectionLimits& limits);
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
    // Hands the record's parts to the owner (WM_SERVER_RECORD) for the stores that keep
    // them apart; false when one refused them.
    bool PostRecordFields(const RecordFields& fields);

    // Listener: connections reset for want of a whole message in time, and at the limits
    // of connections per client and in all, since the program started.
    unsigned long long ConnectionsTimedOut() const;
    unsigned long long ConnectionsResetAtLimits() const;

    bool m_bOpen;
    bool m_bIsConnection;
    int m_nNumber;
    CPtrList* m_pConnections;  // listener: its open connections, newest first
    CWnd* m_pOwner;
    bool m_bProxied;  // a connection from a trusted proxy: a PROXY header comes first

protected:
    // Reads what has arrived into the message; the message ends at the client's end
    // of stream, at the read limit, at a read error, or after a quiet moment.
    void OnReceive(int nErrorCode) override;
    void OnAccept(int nErrorCode) override;
    // A message begun in earlier notifications ends here; otherwise a disconnect.
    void OnClose(int nErrorCode) override;

private:
    struct Bounds;
    class Serving;
    enum class MessageEnd { NotYet, EndOfStream, ReadError, OverLimit };

    // The PROXY header of a connection from a trusted proxy; true once the message may
    // be read, false while it is not whole or when the connection is done with.
    bool ReadProxyHeader();
    void RefuseConnection(const char* why);
    // Whether a PROXY header is still to come before the message.
    bool AwaitingProxyHeader() const;
    // Forgets the message and closes: a reset unless a normal close was asked for. A
    // listed connection leaves the list and is deleted once no handler of it runs.
    void EndConnection();
    // The client: the one a proxy named, else the peer.
    BOOL GetClientName(CString& rAddress, UINT& rPort);
    MessageEnd ReadMessage();
    void WaitForQuietMoment();
    // Records the message, then closes: normally when the record was taken and holds
    // everything the client sent, else with a reset.
    void EndMessage(const CString& timestamp, MessageEnd end);
    void DropMessage();
    static void OnQuietMoment(HWND hWnd, UINT message, UINT_PTR idEvent, DWORD dwTime);

    // Listener: the book and the tally of the bounds, made at the first start.
    Bounds& GetBounds();
    // Listener: the connection leaves the list and the book of its client.
    void Unlist(CServerSocket* connection);
    void DeleteWhenIdle();
    // Listener: whether the client may have one more connection; counted when it may.
    bool AdmitClient(CServerSocket* connection, const CString& client);
    // Listener: resets the oldest unfinished connection, so that a new one has room.
    void MakeRoom();
    void CountLimitReset(bool overClient);
    void SayLimitResets();
    // Listener: resets the connections past their deadline, says the resets at the
    // limits that wait, and sets its timer for what is due next.
    void Housekeep();
    void ArmHousekeeping();
    void StopHousekeeping();
    static void OnHousekeeping(HWND hWnd, UINT message, UINT_PTR idEvent, DWORD dwTime);
    // Connection: reset for its deadline, with a line saying so.
    void ResetForDeadline(UINT timeoutMs);
    // Connection: reset to keep within a limit; only the lines the Part has for it.
    void ResetAtLimit();

    MessageAssembler* m_pMessage;  // the message being read, from the first read notification (or a proxy's accept) to the close
    const ProxyTrust* m_pProxyTrust;  // listener
    std::unique_ptr<Bounds> m_pBounds;  // listener
    // Connection, while listed: its listener, its place in the list, when it was
    // accepted, and the client it is counted for (empty until one is).
    CServerSocket* m_pListener;
    POSITION m_posInList;
    ULONGLONG m_nAcceptedAt;
    CString m_strCountedAs;
    int m_nServing;  // handlers of it running
    bool m_bDeleteWhenIdle;
};
