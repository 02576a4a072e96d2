#include "service/CServerSocket.h"

#include "service/Base64Decode.h"
#include "service/ConsoleChannel.h"
#include "service/EventLines.h"

#include <cstdlib>
#include <cstring>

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
} // namespace

CServerSocket::CServerSocket()
    : m_bOpen(false), m_bIsConnection(true), m_nNumber(0), m_pConnections(nullptr), m_pOwner(nullptr)
{
}

CServerSocket::~CServerSocket()
{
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
    PostLine(ConnectLine(timestamp, connection->m_nNumber, address, port), false);
}

void CServerSocket::Disconnect()
{
    CString timestamp = Now();
    if (m_bIsConnection) {
        CString address;
        UINT port = 0;
        GetPeerName(address, port);
        PostLine(DisconnectLine(timestamp, m_nNumber, address, port), false);
    }
    m_bOpen = false;
    Close();
}

void CServerSocket::OnClose(int)
{
    Disconnect();
}

void CServerSocket::OnReceive(int)
{
    CString timestamp = Now();
    if (!m_bIsConnection)
        return;

    // One registration: what has arrived now, at most 10 reads of 255 bytes.
    constexpr int MaxReadsTaken = 10;
    char buffer[256];
    CString text;
    bool marked = false;
    int taken = 0;
    std::memset(buffer, 0, sizeof buffer);
    int n = Receive(buffer, 255, 0);
    while (n != 0 && n != SOCKET_ERROR) {
        if (taken == MaxReadsTaken)
            break;
        if (taken == 0) {
            marked = static_cast<unsigned char>(buffer[0]) == 0x05;
            text = marked ? buffer + 1 : buffer;
        } else {
            text += buffer;
        }
        ++taken;
        std::memset(buffer, 0, sizeof buffer);
        n = Receive(buffer, 255, 0);
    }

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
    if (GetPeerName(address, port))
        text += address;
    PostLine(MessageLine(timestamp, m_nNumber, text), false);
    text += "\r\n";
    if (!PostLine(text, true)) {
        // Not recorded: a reset tells the client to send again, where a normal close
        // would tell it that it is done.
        LINGER abortive{1, 0};
        SetSockOpt(SO_LINGER, &abortive, sizeof abortive);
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
