#include "service/CServerSocket.h"

#include "platform/system/SystemClock.h"
#include "platform/system/durability/WaitingConnections.h"
#include "platform/system/status/Metrics.h"
#include "service/ConsoleChannel.h"
#include "service/EventLines.h"
#include "service/MessageAssembler.h"
#include "service/ProxyHeader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace {
CString Now()
{
    return EventTimestamp(CTime::GetCurrentTime());
}

long long MicrosecondsNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Resets at the limits are said at most this often.
constexpr ULONGLONG LimitResetsEveryMs = 1000;
constexpr ULONGLONG Never = std::numeric_limits<ULONGLONG>::max();
} // namespace

// What the listener keeps to hold its connections to their bounds.
struct CServerSocket::Bounds {
    ConnectionLimits limits;
    UINT openAtMost = 0;  // the limits' own, or what the descriptor limit allows
    ClientBook clients;
    LimitResets resets;
    unsigned long long timedOut = 0;
    ULONGLONG nextResetsLineAt = 0;
    ULONGLONG timerDueAt = Never;
};

// Marks a connection's handler as running: a connection that closes meanwhile is
// deleted when the last of its handlers returns, not under it.
class CServerSocket::Serving {
public:
    explicit Serving(CServerSocket& socket) : m_socket(socket) { ++m_socket.m_nServing; }
    ~Serving()
    {
        if (--m_socket.m_nServing == 0 && m_socket.m_bDeleteWhenIdle)
            delete &m_socket;
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    CServerSocket& m_socket;
};

CServerSocket::CServerSocket()
    : m_bOpen(false), m_bIsConnection(true), m_nNumber(0), m_pConnections(nullptr), m_pOwner(nullptr),
      m_bProxied(false), m_pMessage(nullptr), m_pProxyTrust(nullptr), m_pListener(nullptr), m_posInList(nullptr),
      m_nAcceptedAt(0), m_nServing(0), m_bDeleteWhenIdle(false)
{
}

CServerSocket::~CServerSocket()
{
    DropMessage();
    if (m_pListener)
        m_pListener->Unlist(this);
    StopHousekeeping();
    // Only when the program ends with the server running are connections still
    // listed; they go silently, with no line.
    if (m_pConnections) {
        while (!m_pConnections->IsEmpty()) {
            auto* connection = static_cast<CServerSocket*>(m_pConnections->GetTail());
            Unlist(connection);
            connection->SetResetReason(ResetReason::Stopped);
            connection->DeleteWhenIdle();
        }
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

void CServerSocket::SetLimits(const ConnectionLimits& limits)
{
    GetBounds().limits = limits;
}

CServerSocket::Bounds& CServerSocket::GetBounds()
{
    if (!m_pBounds)
        m_pBounds = std::make_unique<Bounds>();
    return *m_pBounds;
}

unsigned long long CServerSocket::ConnectionsTimedOut() const
{
    return m_pBounds ? m_pBounds->timedOut : 0;
}

unsigned long long CServerSocket::ConnectionsResetAtLimits() const
{
    return m_pBounds ? m_pBounds->resets.Total() : 0;
}

bool CServerSocket::StartServer(UINT nPort)
{
    CString timestamp = Now();
    if (!m_pConnections)
        m_pConnections = new CPtrList(10);
    m_bIsConnection = false;
    Bounds& bounds = GetBounds();
    bounds.openAtMost = bounds.limits.openAtMost ? bounds.limits.openAtMost
                                                 : static_cast<UINT>(OpenConnectionsAllowed());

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
    // Listed means open: each Disconnect takes its connection out of the list, newest
    // first, and deletes it once no handler of it runs.
    while (m_pConnections && !m_pConnections->IsEmpty()) {
        auto* connection = static_cast<CServerSocket*>(m_pConnections->GetHead());
        connection->SetResetReason(ResetReason::Stopped);
        connection->Disconnect();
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
        // Out of descriptors: the oldest unfinished connection gives its own back, and
        // the accept comes again once it is closed.
        if (GetLastError() == WSAEMFILE && !m_pConnections->IsEmpty())
            MakeRoom();
        return;
    }
    CString address;
    UINT port = 0;
    connection->GetPeerName(address, port);
    bool proxied = m_pProxyTrust && m_pProxyTrust->Trusts(address);
    // A proxy's client is counted once its header names it.
    if (!proxied && !AdmitClient(connection, address)) {
        connection->SetResetReason(ResetReason::Share);
        delete connection;  // a reset, before it was numbered or said
        CountLimitReset(true);
        return;
    }
    if (static_cast<UINT>(m_pConnections->GetCount()) + ConnectionsWaitingForDurability() >= GetBounds().openAtMost) {
        // Only connections waiting for durability hold the rest: they go at their deadline.
        if (m_pConnections->IsEmpty()) {
            if (!connection->m_strCountedAs.IsEmpty())
                GetBounds().clients.Leave(connection->m_strCountedAs);
            connection->SetResetReason(ResetReason::Total);
            delete connection;
            CountLimitReset(false);
            return;
        }
        MakeRoom();
    }
    connection->m_bOpen = true;
    connection->SetOwner(m_pOwner);
    connection->m_posInList = m_pConnections->AddHead(connection);
    connection->m_pListener = this;
    connection->m_nAcceptedAt = GetTickCount64();
    connection->m_nNumber = m_nNumber;
    // The number is a 32-bit value and wraps as one.
    m_nNumber = static_cast<int>(static_cast<unsigned>(m_nNumber) + 1u);
    ArmHousekeeping();
    if (proxied) {
        // Who the client is, the proxy's header says: the Connect line waits for it.
        connection->m_bProxied = true;
        connection->m_pMessage = new MessageAssembler(true);
        return;
    }
    PostLine(ConnectLine(timestamp, connection->m_nNumber, address, port), false);
}

bool CServerSocket::AdmitClient(CServerSocket* connection, const CString& address)
{
    CString client = ClientOfAddress(address, GetBounds().limits.ipv6ClientPrefix);
    // Connections of the client that wait for their record to be stable hold descriptors too.
    if (!GetBounds().clients.Admit(client, m_pBounds->limits.perClient,
                                   ConnectionsWaitingForDurability(client.GetString())))
        return false;
    connection->m_strCountedAs = client;
    return true;
}

void CServerSocket::Unlist(CServerSocket* connection)
{
    if (connection->m_posInList)
        m_pConnections->RemoveAt(connection->m_posInList);
    if (!connection->m_strCountedAs.IsEmpty())
        GetBounds().clients.Leave(connection->m_strCountedAs);
    connection->m_posInList = nullptr;
    connection->m_strCountedAs.Empty();
    connection->m_pListener = nullptr;
}

void CServerSocket::DeleteWhenIdle()
{
    if (m_nServing > 0)
        m_bDeleteWhenIdle = true;
    else
        delete this;
}

void CServerSocket::MakeRoom()
{
    static_cast<CServerSocket*>(m_pConnections->GetTail())->ResetAtLimit();
    CountLimitReset(false);
}

void CServerSocket::CountLimitReset(bool overClient)
{
    Bounds& bounds = GetBounds();
    if (overClient)
        bounds.resets.CountOverClient();
    else
        bounds.resets.CountToMakeRoom();
    // The first is said at once, those that follow within a second together after it.
    if (GetTickCount64() >= bounds.nextResetsLineAt)
        Housekeep();
    else
        ArmHousekeeping();
}

void CServerSocket::Housekeep()
{
    Bounds& bounds = GetBounds();
    ULONGLONG now = GetTickCount64();
    while (m_pConnections && !m_pConnections->IsEmpty()) {
        auto* oldest = static_cast<CServerSocket*>(m_pConnections->GetTail());
        if (oldest->m_nAcceptedAt + bounds.limits.messageTimeoutMs > now)
            break;
        ++bounds.timedOut;
        oldest->ResetForDeadline(bounds.limits.messageTimeoutMs);
    }
    if (now >= bounds.limits.durabilityTimeoutMs)
        if (unsigned notStable = ResetDurabilityWaitsBegunBefore(now - bounds.limits.durabilityTimeoutMs + 1))
            bounds.resets.CountNotStable(notStable);
    if (bounds.resets.AnyUnsaid() && now >= bounds.nextResetsLineAt)
        SayLimitResets();
    bounds.timerDueAt = Never;  // set again for what is due now
    ArmHousekeeping();
}

void CServerSocket::SayLimitResets()
{
    Bounds& bounds = GetBounds();
    bounds.nextResetsLineAt = GetTickCount64() + LimitResetsEveryMs;
    for (const CString& line : bounds.resets.TakeLines(Now(), bounds.limits, bounds.openAtMost))
        PostLine(line, false);
}

void CServerSocket::ArmHousekeeping()
{
    Bounds& bounds = GetBounds();
    ULONGLONG due = Never;
    if (m_pConnections && !m_pConnections->IsEmpty())
        due = static_cast<CServerSocket*>(m_pConnections->GetTail())->m_nAcceptedAt + bounds.limits.messageTimeoutMs;
    if (bounds.resets.AnyUnsaid())
        due = std::min(due, bounds.nextResetsLineAt);
    if (ULONGLONG waitBegan = LongestDurabilityWaitBegan())
        due = std::min<ULONGLONG>(due, waitBegan + bounds.limits.durabilityTimeoutMs);
    if (due == Never) {
        StopHousekeeping();
        return;
    }
    // A timer already due sooner stays: connections listed later are due later.
    if (due >= bounds.timerDueAt)
        return;
    ULONGLONG now = GetTickCount64();
    UINT delay = due > now ? static_cast<UINT>(std::min<ULONGLONG>(due - now, 1u << 30)) : 0;
    HWND owner = m_pOwner ? m_pOwner->GetSafeHwnd() : nullptr;
    if (SetTimer(owner, reinterpret_cast<UINT_PTR>(this), delay, &CServerSocket::OnHousekeeping))
        bounds.timerDueAt = due;
}

void CServerSocket::StopHousekeeping()
{
    if (!m_pBounds || m_pBounds->timerDueAt == Never)
        return;
    m_pBounds->timerDueAt = Never;
    if (m_pOwner)
        KillTimer(m_pOwner->GetSafeHwnd(), reinterpret_cast<UINT_PTR>(this));
}

void CServerSocket::OnHousekeeping(HWND, UINT, UINT_PTR idEvent, DWORD)
{
    // The timer is killed when the listener closes, so it is still there.
    reinterpret_cast<CServerSocket*>(idEvent)->Housekeep();
}

void CServerSocket::ResetForDeadline(UINT timeoutMs)
{
    SetResetReason(ResetReason::Deadline);
    CString why;
    if (AwaitingProxyHeader()) {
        why.Format("its PROXY header was not whole within %u s", timeoutMs / 1000);
        RefuseConnection(why);
        return;
    }
    CString address;
    UINT port = 0;
    GetClientName(address, port);
    why.Format("no whole message within %u s; nothing was recorded", timeoutMs / 1000);
    PostLine(ResetLine(Now(), m_nNumber, address, port, why), false);
    if (m_bOpen)
        Disconnect();
}

void CServerSocket::ResetAtLimit()
{
    SetResetReason(ResetReason::Total);
    // A connection whose proxy has not yet named its client was never said.
    if (AwaitingProxyHeader())
        EndConnection();
    else
        Disconnect();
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
    // Counted for its client while it waits for its record to be stable; its deadline
    // is the listener's to keep.
    CountWaitingAs(m_strCountedAs);
    Close();
    if (m_pListener)
        m_pListener->ArmHousekeeping();
    if (!m_bIsConnection && m_pBounds) {
        // Resets not yet said are said before the listener goes.
        if (m_pBounds->resets.AnyUnsaid())
            SayLimitResets();
        StopHousekeeping();
    }
    if (m_pListener) {
        m_pListener->Unlist(this);
        DeleteWhenIdle();
    }
}

bool CServerSocket::AwaitingProxyHeader() const
{
    return m_pMessage && m_pMessage->AwaitingHeader();
}

void CServerSocket::OnClose(int)
{
    Serving serving(*this);
    CString timestamp = Now();
    if (AwaitingProxyHeader())
        RefuseConnection("it ended before its PROXY header was whole");
    else if (m_pMessage && m_pMessage->Begun())
        EndMessage(timestamp, MessageEnd::EndOfStream);
    else {
        SetResetReason(ResetReason::NoMessage);
        Disconnect();
    }
}

BOOL CServerSocket::GetClientName(CString& rAddress, UINT& rPort)
{
    if (m_pMessage && m_pMessage->ClientNamed(rAddress, rPort))
        return TRUE;
    return GetPeerName(rAddress, rPort);
}

bool CServerSocket::ReadProxyHeader()
{
    ProxyHeaderReader& header = *m_pMessage->Header();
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
            NoteNotARegistration(static_cast<int>(m_hSocket));
            LINGER normal{0, 0};
            SetSockOpt(SO_LINGER, &normal, sizeof normal);
        }
        EndConnection();
        return false;
    default:
        break;
    }
    // Proxied, or Unknown: the proxy does not know the client, and the peer stands for it.
    bool named = header.GetState() == ProxyHeaderReader::State::Proxied;
    if (m_pListener && !m_pListener->AdmitClient(this, named ? header.ClientAddress() : proxy)) {
        SetResetReason(ResetReason::Share);
        CServerSocket* listener = m_pListener;
        EndConnection();  // a reset, before it was said
        listener->CountLimitReset(true);
        return false;
    }
    // Said when the header names the client, so that the log keeps time order.
    PostLine(named ? ProxiedConnectLine(Now(), m_nNumber, header.ClientAddress(), header.ClientPort(), proxy, proxyPort)
                   : ConnectLine(Now(), m_nNumber, proxy, proxyPort),
             false);
    return m_bOpen;
}

void CServerSocket::RefuseConnection(const char* why)
{
    if (m_pMessage && m_pMessage->AwaitingHeader())
        SetResetReason(ResetReason::ProxyHeader);
    CString address;
    UINT port = 0;
    GetPeerName(address, port);
    PostLine(RefusedLine(Now(), m_nNumber, address, port, why), false);
    EndConnection();  // a reset: nothing of it was recorded
}

void CServerSocket::OnReceive(int)
{
    Serving serving(*this);
    CString timestamp = Now();
    if (!m_bIsConnection)
        return;
    if (!m_pMessage)
        m_pMessage = new MessageAssembler(false);
    if (m_bProxied && !ReadProxyHeader())
        return;
    // After a proxy's header the message begins with its first byte: the quiet moment
    // is not for a client that has not spoken yet.
    if (!m_bProxied)
        m_pMessage->Begin();
    MessageEnd end = ReadMessage();
    if (!m_pMessage->Begun()) {
        if (end != MessageEnd::NotYet) {
            SetResetReason(ResetReason::NoMessage);
            Disconnect();  // the header alone: nothing to record, and the client is reset
        }
        return;
    }
    if (end == MessageEnd::NotYet)
        WaitForQuietMoment();
    else
        EndMessage(timestamp, end);
}

CServerSocket::MessageEnd CServerSocket::ReadMessage()
{
    for (;;) {
        int n = Receive(m_pMessage->Space(), m_pMessage->Room(), 0);
        if (n == 0)
            return MessageEnd::EndOfStream;
        if (n == SOCKET_ERROR)
            return GetLastError() == WSAEWOULDBLOCK ? MessageEnd::NotYet : MessageEnd::ReadError;
        if (!m_pMessage->Took(n))
            return MessageEnd::OverLimit;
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
    Serving serving(*connection);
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
    if (m_pOwner)
        KillTimer(m_pOwner->GetSafeHwnd(), reinterpret_cast<UINT_PTR>(this));
    AssembledMessage message = m_pMessage->Finish();
    CString address;
    UINT port = 0;
    bool named = GetClientName(address, port);
    RecordFields fields{message.text, named ? address : CString(), named ? port : 0, MicrosecondsNow(), m_nNumber,
                        CString(), m_hSocket};
    if (m_bProxied) {
        UINT proxyPort = 0;
        GetPeerName(fields.via, proxyPort);
    }
    CString record = message.text;
    if (named)
        record += RecordAddress(address);
    PostLine(MessageLine(timestamp, m_nNumber, record), false);
    // Taken by every store: the record's parts where a store keeps them apart, then the record.
    bool taken = PostRecordFields(fields);
    bool recorded = PostLine(record + "\r\n", true) && taken;
    // The client is reset although its message was read: the log says why.
    if (message.cut && m_bOpen)
        PostLine(ResetLine(timestamp, m_nNumber, address, port, message.cut), false);
    if (!m_bOpen)
        return;  // closed while its lines were handled: nothing more to do with it
    // A normal close tells the client that everything it sent is recorded. Otherwise
    // the close is a reset: not recorded, so the client sends again; or recorded cut,
    // which the client must not take for its whole message.
    if (recorded && !message.cut && end != MessageEnd::ReadError) {
        LINGER normal{0, 0};
        SetSockOpt(SO_LINGER, &normal, sizeof normal);
    } else {
        SetResetReason(message.cutReason ? message.cutReason
                       : !recorded       ? ResetReason::NotRecorded
                                         : ResetReason::ReadError);
    }
    Disconnect();
}

bool CServerSocket::PostRecordFields(const RecordFields& fields)
{
    if (!m_pOwner || !IsWindow(m_pOwner->GetSafeHwnd()))
        return true;  // nobody to store anything: as for the record itself
    return SendMessageA(m_pOwner->GetSafeHwnd(), WM_SERVER_RECORD, 0, reinterpret_cast<LPARAM>(&fields)) !=
           RECORD_REFUSED;
}

bool CServerSocket::PostLine(const CString& line, bool data)
{
    char* copy = LineCopy(line);
    if (!copy)
        return false;
    if (!m_pOwner || !IsWindow(m_pOwner->GetSafeHwnd())) {
        std::free(copy);
        return false;
    }
    return SendMessageA(m_pOwner->GetSafeHwnd(), WM_SERVER_LINE, data ? LINE_DATA : LINE_EVENT,
                        reinterpret_cast<LPARAM>(copy)) == LINE_TAKEN;
}
