#include "service/CServerSocket.h"

#include "service/Base64Decode.h"
#include "service/ConsoleChannel.h"
#include "service/EventLines.h"
#include "service/ProxyHeader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
CString Now()
{
    return EventTimestamp(CTime::GetCurrentTime());
}

void StripLineBreaks(CString& text)
{
    text.Replace("\r", "");
    text.Replace("\n", "");
}

// One registration: at most 10 reads of 255 bytes.
constexpr int MaxReadsTaken = 10;
constexpr int ReadSize = 255;
} // namespace

// A read of the message fills its buffer over as many notifications as its bytes take
// to arrive, so the message is cut into reads exactly as if it had all been there at
// the first: what a record holds does not depend on how the network split it.
struct CServerSocket::Message {
    char buffer[ReadSize + 1] = {};  // the read being filled; the byte after it stays zero
    int filled = 0;
    int taken = 0;  // reads taken into the text
    bool marked = false;
    CString text;
    bool begun = false;  // its first read notification came
    // From a trusted proxy: its header, read first, and the timestamp of the accept,
    // for the Connect line that waits for the header to name the client.
    std::unique_ptr<ProxyHeaderReader> header;
    CString acceptedAt;

    // Takes the buffer into the text as a zero-terminated string and empties it.
    void TakeRead()
    {
        if (taken == 0) {
            marked = static_cast<unsigned char>(buffer[0]) == 0x05;
            text = marked ? buffer + 1 : buffer;
        } else {
            text += buffer;
        }
        ++taken;
        std::memset(buffer, 0, sizeof buffer);
        filled = 0;
    }
};

CServerSocket::CServerSocket()
    : m_bOpen(false), m_bIsConnection(true), m_nNumber(0), m_pConnections(nullptr), m_pOwner(nullptr),
      m_bProxied(false), m_pMessage(nullptr), m_pProxyTrust(nullptr)
{
}

CServerSocket::~CServerSocket()
{
    DropMessage();
    // Only when the program ends with the server running are connections still
    // listed; they go silently, with no line.
    if (m_pConnections) {
        while (!m_pConnections->IsEmpty())
            delete static_cast<CServerSocket*>(m_pConnections->RemoveHead());
        delete m_pConnections;
    }
}

void CServerSocket::SetOwner(CWnd* pOwner)
{
    m_pOwner = pOwner;
}

void CServerSocket::SetProxyTrust(const ProxyTrust* pTrust)
{
    m_pProxyTrust = pTrust;
}

bool CServerSocket::StartServer(UINT nPort)
{
    CString timestamp = Now();
    if (!m_pConnections)
        m_pConnections = new CPtrList(10);
    m_bIsConnection = false;

    bool started = Create(nPort, SOCK_STREAM, FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
    CString line;
    if (started) {
        line = StartLine(timestamp, nPort);
        m_bOpen = true;
    } else {
        line = FailureLine(timestamp);
    }
    PostLine(line, false);
    return started;
}

void CServerSocket::StopServer()
{
    CString timestamp = Now();
    while (m_pConnections && !m_pConnections->IsEmpty()) {
        auto* connection = static_cast<CServerSocket*>(m_pConnections->RemoveHead());
        if (connection->m_bOpen)
            connection->Disconnect();
        delete connection;
    }
    Disconnect();
    PostLine(StopLine(timestamp), false);
}

void CServerSocket::OnAccept(int)
{
    auto* connection = new CServerSocket;
    CString timestamp = Now();
    if (!Accept(*connection)) {
        delete connection;
        return;
    }
    connection->m_bOpen = true;
    connection->SetOwner(m_pOwner);
    m_pConnections->AddHead(connection);
    CString address;
    UINT port = 0;
    connection->GetPeerName(address, port);
    connection->m_nNumber = m_nNumber;
    // The number is a 32-bit value and wraps as one.
    m_nNumber = static_cast<int>(static_cast<unsigned>(m_nNumber) + 1u);
    if (m_pProxyTrust && m_pProxyTrust->Trusts(address)) {
        // Who the client is, the proxy's header says: the Connect line waits for it.
        connection->m_bProxied = true;
        connection->m_pMessage = new Message;
        connection->m_pMessage->header = std::make_unique<ProxyHeaderReader>();
        connection->m_pMessage->acceptedAt = timestamp;
        return;
    }
    PostLine(ConnectLine(timestamp, connection->m_nNumber, address, port), false);
}

void CServerSocket::Disconnect()
{
    CString timestamp = Now();
    // A connection whose proxy has not yet named its client had no Connect line either.
    if (m_bIsConnection && !AwaitingProxyHeader()) {
        CString address;
        UINT port = 0;
        GetClientName(address, port);
        PostLine(DisconnectLine(timestamp, m_nNumber, address, port), false);
    }
    EndConnection();
}

void CServerSocket::EndConnection()
{
    DropMessage();
    m_bOpen = false;
    Close();
}

bool CServerSocket::AwaitingProxyHeader() const
{
    return m_bProxied && m_pMessage && m_pMessage->header->GetState() == ProxyHeaderReader::State::Reading;
}

void CServerSocket::OnClose(int)
{
    CString timestamp = Now();
    if (AwaitingProxyHeader())
        RefuseConnection("it ended before its PROXY header was whole");
    else if (m_pMessage && m_pMessage->begun)
        EndMessage(timestamp, MessageEnd::EndOfStream);
    else
        Disconnect();
}

BOOL CServerSocket::GetClientName(CString& rAddress, UINT& rPort)
{
    if (m_bProxied && m_pMessage && m_pMessage->header->GetState() == ProxyHeaderReader::State::Proxied) {
        rAddress = m_pMessage->header->ClientAddress();
        rPort = m_pMessage->header->ClientPort();
        return TRUE;
    }
    return GetPeerName(rAddress, rPort);
}

bool CServerSocket::ReadProxyHeader()
{
    ProxyHeaderReader& header = *m_pMessage->header;
    if (header.GetState() != ProxyHeaderReader::State::Reading)
        return true;  // read already: what comes now is the message
    while (header.GetState() == ProxyHeaderReader::State::Reading) {
        char bytes[MAX_PROXY_HEADER];
        int n = Receive(bytes, header.Wanted(), 0);
        if (n == 0) {
            RefuseConnection("it ended before its PROXY header was whole");
            return false;
        }
        if (n == SOCKET_ERROR) {
            if (GetLastError() != WSAEWOULDBLOCK)
                RefuseConnection("its PROXY header could not be read");
            return false;
        }
        header.Take(bytes, n);
    }
    CString proxy;
    UINT proxyPort = 0;
    GetPeerName(proxy, proxyPort);
    switch (header.GetState()) {
    case ProxyHeaderReader::State::Refused:
        RefuseConnection(header.Why().c_str());
        return false;
    case ProxyHeaderReader::State::Local:
        // The proxy's own connection, a health check: no client, nothing to record or say.
        {
            LINGER normal{0, 0};
            SetSockOpt(SO_LINGER, &normal, sizeof normal);
        }
        EndConnection();
        return false;
    case ProxyHeaderReader::State::Proxied:
        PostLine(ProxiedConnectLine(m_pMessage->acceptedAt, m_nNumber, header.ClientAddress(), header.ClientPort(),
                                    proxy, proxyPort),
                 false);
        return m_bOpen;
    default:  // the proxy does not know the client: the peer stands for it
        PostLine(ConnectLine(m_pMessage->acceptedAt, m_nNumber, proxy, proxyPort), false);
        return m_bOpen;
    }
}

void CServerSocket::RefuseConnection(const char* why)
{
    CString address;
    UINT port = 0;
    GetPeerName(address, port);
    PostLine(RefusedLine(m_pMessage->acceptedAt, m_nNumber, address, port, why), false);
    EndConnection();  // a reset: nothing of it was recorded
}

void CServerSocket::OnReceive(int)
{
    CString timestamp = Now();
    if (!m_bIsConnection)
        return;
    if (!m_pMessage)
        m_pMessage = new Message;
    if (m_bProxied && !ReadProxyHeader())
        return;
    m_pMessage->begun = true;
    MessageEnd end = ReadMessage();
    if (end == MessageEnd::NotYet)
        WaitForQuietMoment();
    else
        EndMessage(timestamp, end);
}

CServerSocket::MessageEnd CServerSocket::ReadMessage()
{
    Message& m = *m_pMessage;
    for (;;) {
        int n = Receive(m.buffer + m.filled, ReadSize - m.filled, 0);
        if (n == 0)
            return MessageEnd::EndOfStream;
        if (n == SOCKET_ERROR)
            return GetLastError() == WSAEWOULDBLOCK ? MessageEnd::NotYet : MessageEnd::ReadError;
        // An eleventh read: dropped, and the message is longer than a record can hold.
        if (m.taken == MaxReadsTaken)
            return MessageEnd::OverLimit;
        m.filled += n;
        if (m.filled == ReadSize)
            m.TakeRead();
    }
}

void CServerSocket::WaitForQuietMoment()
{
    HWND owner = m_pOwner ? m_pOwner->GetSafeHwnd() : nullptr;
    // Without a window to time it, the message is what has come.
    if (!SetTimer(owner, reinterpret_cast<UINT_PTR>(this), QUIET_MOMENT_MS, &CServerSocket::OnQuietMoment))
        EndMessage(Now(), MessageEnd::EndOfStream);
}

void CServerSocket::OnQuietMoment(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    // The timer is killed whenever its connection's message ends, so it is still there.
    auto* connection = reinterpret_cast<CServerSocket*>(idEvent);
    connection->EndMessage(Now(), MessageEnd::EndOfStream);
}

void CServerSocket::DropMessage()
{
    if (!m_pMessage)
        return;
    if (m_pOwner)
        KillTimer(m_pOwner->GetSafeHwnd(), reinterpret_cast<UINT_PTR>(this));
    delete m_pMessage;
    m_pMessage = nullptr;
}

void CServerSocket::EndMessage(const CString& timestamp, MessageEnd end)
{
    Message& m = *m_pMessage;
    // The last read, however little of it came.
    if (m.filled > 0)
        m.TakeRead();
    CString text = m.text;
    bool marked = m.marked;
    if (m_pOwner)
        KillTimer(m_pOwner->GetSafeHwnd(), reinterpret_cast<UINT_PTR>(this));

    StripLineBreaks(text);
    if (marked) {
        int length = text.GetLength();
        int size = (length / 3) * 4 + 5;
        char* decoded = static_cast<char*>(std::calloc(static_cast<size_t>(size), 1));
        if (decoded) {
            Base64Decode(text, decoded, size);
            text = decoded;
            std::free(decoded);
            // Decoded line breaks would let a client forge event lines and data records.
            StripLineBreaks(text);
        }
    }

    CString address;
    UINT port = 0;
    if (GetClientName(address, port))
        text += address;
    PostLine(MessageLine(timestamp, m_nNumber, text), false);
    text += "\r\n";
    bool recorded = PostLine(text, true);
    if (!m_bOpen)
        return;  // closed while its lines were handled: nothing more to do with it
    // A normal close tells the client that its whole message is recorded. Otherwise
    // the close is a reset: not recorded, so the client sends again; or recorded cut
    // at the limit, which the client must not take for its whole message.
    if (recorded && end != MessageEnd::OverLimit) {
        LINGER normal{0, 0};
        SetSockOpt(SO_LINGER, &normal, sizeof normal);
    }
    Disconnect();
}

bool CServerSocket::PostLine(const CString& line, bool data)
{
    size_t length = static_cast<size_t>(line.GetLength());
    char* copy = static_cast<char*>(std::calloc(length + 1, 1));
    if (!copy)
        return false;
    std::memcpy(copy, line.GetString(), length);
    if (!m_pOwner || !IsWindow(m_pOwner->GetSafeHwnd())) {
        std::free(copy);
        return false;
    }
    return SendMessageA(m_pOwner->GetSafeHwnd(), WM_SERVER_LINE, data ? LINE_DATA : LINE_EVENT,
                        reinterpret_cast<LPARAM>(copy)) == LINE_TAKEN;
}
