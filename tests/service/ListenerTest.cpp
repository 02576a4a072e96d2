/*
 * Drives CServerSocket over real loopback connections and checks the lines it posts to its owner
 * window, the numbers it gives to connections and the way it closes them. Start makes the window
 * the owner, starts the server and begins listening; Client connects; WaitForEvents pumps messages
 * until the window has collected the expected lines. The server only gets to see a connection or
 * its end while messages are pumped, so tests wait for a line before relying on the state behind
 * it. A settable clock fixes the timestamps where whole lines are compared.
 */
#include "service/CServerSocket.h"
#include "service/EventLines.h"

#include "tests/service/ChannelWindow.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SettableClock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

class Listener : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        port = FreeLoopbackPort();
    }
    // Closes what is still in clients. A test that closes or resets a descriptor itself must take
    // it out of the list, or it would be closed a second time here.
    void TearDown() override
    {
        for (int fd : clients)
            CloseClient(fd);
    }

    // What the console does to start: owner, start, then listen with a backlog of 5.
    bool Start()
    {
        listener.SetOwner(&window);
        if (!listener.StartServer(port))
            return false;
        // A failed StartServer leaves m_hSocket at INVALID_SOCKET, so this is reached only after a
        // successful start.
        ListenAndNotify(listener.m_hSocket, 5);
        return true;
    }

    // Returns without waiting for the server to accept. A test that needs the connection numbered
    // or listed must pump with WaitForEvents afterwards.
    int Client()
    {
        int fd = ConnectLoopback(port);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }

    // The count is a total for the window's whole life, not since the last call: after a third
    // client a test asks for 3. A higher total passes too, so exact numbers are checked on the
    // collected lines.
    bool WaitForEvents(const std::string& fragment, int count)
    {
        return PumpUntil([&] { return window.CountEvents(fragment) >= count; });
    }

    std::string Ts(std::time_t t) const { return EventTimestamp(CTime(t)).GetString(); }

    // Declared before the listener so that it is destroyed after it, since the listener keeps a
    // pointer to this window as its owner.
    ChannelWindow window;
    CServerSocket listener;
    unsigned port = 0;
    std::vector<int> clients;
};

} // namespace

TEST(ServerSocketConstruction, IsAClosedConnectionNumberedZeroWithoutOwner)
{
    CServerSocket s;
    EXPECT_FALSE(s.m_bOpen);
    // A fresh socket counts as a connection; the flag turns false once StartServer has made it the
    // listener.
    EXPECT_TRUE(s.m_bIsConnection);
    EXPECT_EQ(s.m_nNumber, 0);
    EXPECT_EQ(s.m_pConnections, nullptr);
    EXPECT_EQ(s.m_pOwner, nullptr);
    EXPECT_EQ(s.m_hSocket, INVALID_SOCKET);
}

TEST_F(Listener, NumberingContinuesAcrossStopAndStart)
{
    // The clock stands still for the whole test, so one timestamp fits every expected line.
    SettableClock clock(959781787);
    ASSERT_TRUE(Start());
    EXPECT_FALSE(listener.m_bIsConnection);
    EXPECT_TRUE(listener.m_bOpen);
    Client();
    ASSERT_TRUE(WaitForEvents("] Connect from", 1));
    Client();
    ASSERT_TRUE(WaitForEvents("] Connect from", 2));
    // Stopping drops both open clients but leaves the counter alone, so the first client after the
    // restart is C2.
    listener.StopServer();
    EXPECT_FALSE(listener.m_bOpen);
    ASSERT_TRUE(Start());
    int c = Client();
    ASSERT_TRUE(WaitForEvents("] Connect from", 3));

    auto events = window.EventLines();
    const std::string ts = Ts(959781787);
    // Start, two connects, two disconnects, stop, second start and one connect make 8. The second
    // start line, at index 6, is covered by this count alone.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "[" + ts + " SRV] Server started. Listening on port " + std::to_string(port) + ".\r\n");
    EXPECT_EQ(events[1].rfind("[" + ts + " C0] Connect from 127.0.0.1:", 0), 0u);
    EXPECT_EQ(events[2].rfind("[" + ts + " C1] Connect from 127.0.0.1:", 0), 0u);
    EXPECT_EQ(events[3].rfind("[" + ts + " C1] Disconnect from 127.0.0.1:", 0), 0u);
    EXPECT_EQ(events[4].rfind("[" + ts + " C0] Disconnect from 127.0.0.1:", 0), 0u);
    EXPECT_EQ(events[5], "[" + ts + " SRV] Server stopped.\r\n");
    EXPECT_EQ(events[7], "[" + ts + " C2] Connect from 127.0.0.1:" + std::to_string(ClientLocalPort(c)) + "\r\n");
    // This is the next number to hand out, not the count of open connections, which is 1 here.
    EXPECT_EQ(listener.m_nNumber, 3);
    EXPECT_TRUE(window.DataRecords().empty());
}

TEST_F(Listener, StopDisconnectsOpenConnectionsNewestFirstThenReportsTheStopWithItsStartTime)
{
    SettableClock clock(959781787);
    ASSERT_TRUE(Start());
    int gone = Client();
    ASSERT_TRUE(WaitForEvents("] Connect from", 1));
    int second = Client();
    ASSERT_TRUE(WaitForEvents("] Connect from", 2));
    int third = Client();
    ASSERT_TRUE(WaitForEvents("] Connect from", 3));
    CloseClient(gone);
    // The descriptor just closed is the first element; left in the list, it would be closed again
    // by TearDown.
    clients.erase(clients.begin());
    ASSERT_TRUE(WaitForEvents("C0] Disconnect", 1));
    EXPECT_EQ(listener.m_pConnections->GetCount(), 2);  // the list holds the open connections

    // Every later reading of the clock is one second on.
    std::time_t t = 959781800;
    // The readings are 959781800, then 801, then 802. The expected lines show who takes which: the
    // stop reads the clock first, then C2 and C1 as each is disconnected, although the stop line
    // is posted last.
    SetClockSource([&] { return t++; });
    // This also serves as an index into the event lines, because no data records have been posted
    // that would set the two counts apart.
    size_t before = window.lines.size();
    listener.StopServer();

    auto events = window.EventLines();
    std::vector<std::string> after(events.begin() + static_cast<long>(before), events.end());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], "[" + Ts(959781801) + " C2] Disconnect from 127.0.0.1:" +
                            std::to_string(ClientLocalPort(third)) + "\r\n");
    EXPECT_EQ(after[1], "[" + Ts(959781802) + " C1] Disconnect from 127.0.0.1:" +
                            std::to_string(ClientLocalPort(second)) + "\r\n");
    EXPECT_EQ(after[2], "[" + Ts(959781800) + " SRV] Server stopped.\r\n");
    EXPECT_TRUE(listener.m_pConnections->IsEmpty());
    EXPECT_EQ(listener.m_hSocket, INVALID_SOCKET);
    // They sent nothing that was recorded.
    EXPECT_EQ(AwaitServerClose(second), Outcome::Reset);
    EXPECT_EQ(AwaitServerClose(third), Outcome::Reset);
    EXPECT_LT(ConnectLoopback(port), 0);  // nothing listens any more
}

TEST_F(Listener, StartOnAPortInUseReportsOnlyTheFailureAndKeepsItsList)
{
    SettableClock clock(959781787);
    CServerSocket other;
    // Occupies the port with a second socket that has no owner, so it adds no lines to the window.
    ASSERT_TRUE(other.Create(port));
    ListenAndNotify(other.m_hSocket, 5);

    EXPECT_FALSE(Start());
    ASSERT_EQ(window.EventLines(), std::vector<std::string>{"[" + Ts(959781787) + " SRV] Server failed to start.\r\n"});
    EXPECT_FALSE(listener.m_bOpen);
    EXPECT_EQ(listener.m_hSocket, INVALID_SOCKET);
    // The list exists even though the start failed. Its address is kept to show that the next
    // start reuses it instead of making another.
    CPtrList* list = listener.m_pConnections;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetBlockSize(), 10);

    // The other socket still holds the first port, so the second attempt needs a new one.
    port = FreeLoopbackPort();
    ASSERT_TRUE(Start());
    EXPECT_EQ(listener.m_pConnections, list);
}

TEST_F(Listener, ClientThatClosesWithoutSendingGivesConnectThenOneDisconnect)
{
    ASSERT_TRUE(Start());
    // Once with the close arriving before the loop sees the connection, once after.
    int early = Client();
    CloseClient(early);
    clients.clear();
    ASSERT_TRUE(WaitForEvents("C0] Disconnect", 1));
    int late = Client();
    ASSERT_TRUE(WaitForEvents("C1] Connect", 1));
    CloseClient(late);
    clients.clear();
    ASSERT_TRUE(WaitForEvents("C1] Disconnect", 1));
    // Gives a repeated Disconnect time to arrive; it would raise the count of 5 (the start, then
    // two lines for each client).
    PumpFor(200);

    auto events = window.EventLines();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_NE(events[1].find("C0] Connect from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(events[2].find("C0] Disconnect from "), std::string::npos);
    EXPECT_NE(events[3].find("C1] Connect from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(events[4].find("C1] Disconnect from "), std::string::npos);
    EXPECT_TRUE(window.DataRecords().empty());
}

TEST_F(Listener, ClientResetGivesOneDisconnect)
{
    ASSERT_TRUE(Start());
    int c = Client();
    ASSERT_TRUE(WaitForEvents("C0] Connect", 1));
    ResetClient(c);
    clients.clear();
    ASSERT_TRUE(WaitForEvents("C0] Disconnect", 1));
    PumpFor(100);
    // Start, connect and disconnect. A reset reported twice would make it 4.
    EXPECT_EQ(window.EventLines().size(), 3u);
}

TEST_F(Listener, EveryClientOfABurstIsAcceptedAndNumberedOnceWithNoGaps)
{
    listener.SetLimits({.perClient = 1000});  // all from one address: none beyond its share
    ASSERT_TRUE(Start());
    constexpr int burst = 300;
    std::set<unsigned> clientPorts;
    for (int i = 0; i < burst; ++i) {
        // No messages are pumped in this loop, so the connections pile up against the backlog of 5
        // that Start asks for.
        clients.push_back(StartConnectLoopback(port));
        clientPorts.insert(ClientLocalPort(clients.back()));
    }
    ASSERT_TRUE(WaitForEvents("] Connect from", burst)) << window.CountEvents("] Connect from") << " accepted";

    std::set<int> numbers;
    std::set<unsigned> acceptedPorts;
    for (const std::string& line : window.EventLines()) {
        size_t at = line.find("] Connect from 127.0.0.1:");
        if (at == std::string::npos)
            continue;
        // The first " C" is the one before the number, as the timestamp has no letters, and stoi
        // stops at the bracket: "C12]" gives 12.
        int n = std::stoi(line.substr(line.find(" C") + 2));
        // The text searched for above is 25 characters long, so this begins at the client's port.
        unsigned peer = static_cast<unsigned>(std::stoul(line.substr(at + 25)));
        EXPECT_TRUE(numbers.insert(n).second) << "C" << n << " twice";
        EXPECT_TRUE(acceptedPorts.insert(peer).second) << "client port " << peer << " twice";
    }
    // Each client that connected, once: C0 to C299.
    EXPECT_EQ(acceptedPorts, clientPorts);
    // 300 distinct numbers with 0 the lowest and 299 the highest leave no room for a gap.
    ASSERT_EQ(numbers.size(), static_cast<size_t>(burst));
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), burst - 1);
    EXPECT_EQ(listener.m_pConnections->GetCount(), burst);
    EXPECT_EQ(listener.m_nNumber, burst);
}

TEST_F(Listener, DestroyedWhileConnectionsAreListedClosesThemSilently)
{
    // Held by pointer so that the test can destroy the server while the window and the client live
    // on.
    auto doomed = std::make_unique<CServerSocket>();
    doomed->SetOwner(&window);
    ASSERT_TRUE(doomed->StartServer(port));
    ListenAndNotify(doomed->m_hSocket, 5);
    int c = Client();
    ASSERT_TRUE(WaitForEvents("C0] Connect", 1));
    size_t before = window.lines.size();
    doomed.reset();
    // The owner is still set and its window still open, yet the destructor posts neither the
    // Disconnect nor the stop line that StopServer would.
    EXPECT_EQ(window.lines.size(), before);
    EXPECT_EQ(AwaitServerClose(c), Outcome::Reset);
}
