/*
 * Drives real loopback connections through CAsyncSocket and checks which notifications reach a
 * socket, in what order and how often. A test opens the listener, connects plain client
 * descriptors to it and accepts them into sockets that log each notification. Notifications arrive
 * while the event loop is pumped, so a test acts, pumps until an expected count appears, then
 * often pumps longer to show that nothing more comes. The fixture owns the listener, the accepted
 * sockets and the clients, and Listen has to come before Client because a connection needs a
 * listening port.
 */
#include "platform/system/sockets/PosixSockets.h"
#include <poll.h>

#include "platform/framework/CAsyncSocket.h"

#include "tests/support/LoopbackClient.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records every notification; does nothing else unless told to.
class RecordingSocket : public CAsyncSocket {
public:
    std::vector<long> events;
    std::function<void(long)> onEvent;

    int Count(long fdEvent) const { return static_cast<int>(std::count(events.begin(), events.end(), fdEvent)); }

protected:
    // The event is logged before onEvent runs, so a handler that closes sockets or pumps a nested
    // loop already finds its own notification counted.
    void Record(long e)
    {
        events.push_back(e);
        if (onEvent)
            onEvent(e);
    }
    void OnReceive(int) override { Record(FD_READ); }
    void OnAccept(int) override { Record(FD_ACCEPT); }
    void OnClose(int) override { Record(FD_CLOSE); }
    void OnOutOfBandData(int) override { Record(FD_OOB); }
};

class SocketLayer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        port = FreeLoopbackPort();
    }
    void TearDown() override
    {
        // Closes what the test left open. A test that closes its client itself empties the list,
        // or the same descriptor number would be closed twice.
        for (int fd : clients)
            CloseClient(fd);
    }

    // A listening socket with the given notification set.
    void Listen(long lEvent = CAsyncSocket::AllEvents)
    {
        ASSERT_TRUE(listener.Create(port, SOCK_STREAM, lEvent));
        ASSERT_EQ(ListenAndNotify(listener.m_hSocket, 5), 0);
    }

    int Client()
    {
        int fd = ConnectLoopback(port);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }

    // Accepts the next client into a fresh recording socket.
    RecordingSocket& AcceptOne()
    {
        // Waits for one notification more than the accepts made so far: the third call has
        // acceptedSoFar at 2 and waits for a count of 3. This works because each Accept lets the
        // next connection be notified. A test that calls listener.Accept directly does not advance
        // the counter.
        EXPECT_TRUE(PumpUntil([&] { return listener.Count(FD_ACCEPT) > acceptedSoFar; }));
        ++acceptedSoFar;
        // Held by pointer so that the reference returned here stays valid when later accepts make
        // the vector grow.
        accepted.push_back(std::make_unique<RecordingSocket>());
        EXPECT_TRUE(listener.Accept(*accepted.back()));
        return *accepted.back();
    }

    WSADATA data{};
    unsigned port = 0;
    RecordingSocket listener;
    std::vector<std::unique_ptr<RecordingSocket>> accepted;
    std::vector<int> clients;
    int acceptedSoFar = 0;
};

} // namespace

TEST_F(SocketLayer, StartUpGrantsTheVersionAsked)
{
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
}

TEST_F(SocketLayer, CloseIsDeliveredOnceForASocketLeftAtEndOfStream)
{
    Listen();
    int c = Client();
    RecordingSocket& s = AcceptOne();
    CloseClient(c);
    clients.clear();
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_CLOSE) == 1; }));
    PumpFor(200);  // the socket stays at end of stream, unread and unclosed
    // End of stream keeps a descriptor readable for good, so a close reported from readiness alone
    // would have come again during these 200 ms.
    EXPECT_EQ(s.Count(FD_CLOSE), 1);
    EXPECT_EQ(s.Count(FD_READ), 0);
}

TEST_F(SocketLayer, DataThenEndGivesReadFirstThenCloseOnceRead)
{
    Listen();
    int c = Client();
    RecordingSocket& s = AcceptOne();
    SendBytes(c, "abc");
    CloseClient(c);
    clients.clear();
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_READ) == 1; }));
    PumpFor(100);
    EXPECT_EQ(s.events, std::vector<long>{FD_READ});  // no close while data waits unread

    char buffer[16] = {};
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    // Receive took all three bytes, which frees the close held back until then.
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_CLOSE) == 1; }));
    PumpFor(100);
    EXPECT_EQ(s.events, (std::vector<long>{FD_READ, FD_CLOSE}));
    EXPECT_EQ(s.Receive(buffer, sizeof buffer), 0);
}

TEST_F(SocketLayer, ReadIsNotifiedAgainOnlyAfterReceive)
{
    Listen();
    int c = Client();
    RecordingSocket& s = AcceptOne();
    SendBytes(c, "ab");
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_READ) == 1; }));
    SendBytes(c, "cd");
    PumpFor(150);
    EXPECT_EQ(s.Count(FD_READ), 1);

    char byte;
    // Taking one of the four bytes leaves three, and it is this Receive with data left over that
    // brings the second notification.
    EXPECT_EQ(s.Receive(&byte, 1), 1);
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_READ) == 2; }));
    char rest[8];
    EXPECT_EQ(s.Receive(rest, sizeof rest), 3);
    PumpFor(100);
    EXPECT_EQ(s.Count(FD_READ), 2);  // nothing left to read
    EXPECT_EQ(s.Receive(rest, sizeof rest), SOCKET_ERROR);  // never waits
}

TEST_F(SocketLayer, SmallReadsOfALongMessageGiveEveryByteInOrderAndAPeekShowsWhatComesNext)
{
    Listen();
    int c = Client();
    RecordingSocket& s = AcceptOne();
    std::string sent;
    // The pattern does not fit evenly into the 255-byte reads: 255 % 23 is 2, so a part delivered
    // twice or out of turn starts on the wrong letter and fails the final comparison.
    for (int k = 0; k < 10000; ++k)
        sent += static_cast<char>('a' + k % 23);
    SendBytes(c, sent);
    CloseClient(c);
    clients.clear();

    std::string got;
    for (;;) {
        // Once a read notification is logged, the loop reads on without waiting until Receive has
        // nothing to give. A close also counts as a reason to read, since only a Receive of 0 ends
        // the loop.
        ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_READ) > 0 || s.Count(FD_CLOSE) > 0; }));
        char peeked[7] = {};
        int p = s.Receive(peeked, sizeof peeked, MSG_PEEK);
        char part[255];
        int n = s.Receive(part, sizeof part);
        if (n == 0)
            break;
        if (n == SOCKET_ERROR) {
            s.events.clear();  // nothing yet: the next notification says when
            continue;
        }
        ASSERT_EQ(p, std::min(n, 7));
        EXPECT_EQ(std::string(peeked, p), std::string(part, p));
        got.append(part, n);
    }
    EXPECT_EQ(got, sent);
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_CLOSE) == 1; }));
    EXPECT_EQ(s.Receive(nullptr, 0), 0);
}

TEST_F(SocketLayer, CloseEndsNormallyOnlyWhenAskedAndEverythingReadWasTaken)
{
    struct Case {
        int readsOf255;  // of the 600 bytes sent
        bool normalAsked;
        Outcome seen;
    };
    Listen();
    // Three reads take 255, 255 and 90 bytes, all 600; one read leaves 345 behind. Unread bytes
    // make the close a reset even where a normal one was asked, and without the option it is a
    // reset although everything was read.
    for (Case c : {Case{1, true, Outcome::Reset}, Case{3, true, Outcome::Acknowledged}, Case{3, false, Outcome::Reset}}) {
        int client = Client();
        RecordingSocket& s = AcceptOne();
        SendBytes(client, std::string(600, 'x'));
        ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_READ) == 1; }));
        char part[255];
        for (int k = 0; k < c.readsOf255; ++k)
            s.Receive(part, sizeof part);
        if (c.normalAsked) {
            // A zero first field turns lingering off, which asks for the ordinary close; the third
            // case shows that an accepted socket otherwise resets.
            LINGER normal{0, 0};
            s.SetSockOpt(SO_LINGER, &normal, sizeof normal);
        }
        s.Close();
        EXPECT_EQ(AwaitServerClose(client), c.seen) << c.readsOf255 << " reads, normal close asked: " << c.normalAsked;
    }
}

TEST_F(SocketLayer, AcceptIsNotifiedAgainOnlyAfterAccept)
{
    Listen();
    Client();
    Client();
    ASSERT_TRUE(PumpUntil([&] { return listener.Count(FD_ACCEPT) == 1; }));
    // Both clients are already connected, yet the second stays unannounced until Accept is called.
    PumpFor(150);
    EXPECT_EQ(listener.Count(FD_ACCEPT), 1);
    RecordingSocket first;
    ASSERT_TRUE(listener.Accept(first));
    ASSERT_TRUE(PumpUntil([&] { return listener.Count(FD_ACCEPT) == 2; }));
}

TEST_F(SocketLayer, AMessageWaitingWhenItsConnectionIsAcceptedIsDeliveredInTheSameWakeUp)
{
    Listen();
    std::vector<std::unique_ptr<RecordingSocket>> connections;
    listener.onEvent = [&](long e) {
        auto connection = std::make_unique<RecordingSocket>();
        if (e == FD_ACCEPT && listener.Accept(*connection))
            connections.push_back(std::move(connection));
    };
    int c = Client();  // the kernel completes the connection; no loop runs meanwhile
    SendBytes(c, "hello");
    // One turn must deliver the accept and also the read of the connection made inside that
    // handler; pumping longer would hide a delay of a turn.
    QCoreApplication::processEvents();  // one turn of the loop
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]->Count(FD_READ), 1);
}

TEST_F(SocketLayer, AcceptedSocketInheritsTheListenersNotificationSet)
{
    Listen(FD_ACCEPT | FD_CLOSE);  // no FD_READ
    int c = Client();
    RecordingSocket& s = AcceptOne();
    SendBytes(c, "data");
    PumpFor(100);
    EXPECT_EQ(s.Count(FD_READ), 0);
    CloseClient(c);
    clients.clear();
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_CLOSE) == 1; }));
    PumpFor(100);
    EXPECT_EQ(s.events, std::vector<long>{FD_CLOSE});
}

TEST_F(SocketLayer, NothingReachesASocketAfterCloseEvenFromTheSameBatch)
{
    Listen();
    int c1 = Client();
    RecordingSocket& a = AcceptOne();
    int c2 = Client();
    RecordingSocket& b = AcceptOne();
    SOCKET reusedNumber = INVALID_SOCKET;
    auto newcomer = std::make_unique<RecordingSocket>();

    // Whichever is delivered first closes the other and at once makes a new
    // socket, which the kernel gives the freed descriptor number.
    auto closeOther = [&](RecordingSocket& self, RecordingSocket& other) {
        self.onEvent = [&](long) {
            if (other.m_hSocket == INVALID_SOCKET)
                return;
            reusedNumber = other.m_hSocket;
            other.Close();
            ASSERT_TRUE(newcomer->Create(FreeLoopbackPort()));
            ASSERT_EQ(ListenAndNotify(newcomer->m_hSocket, 5), 0);
        };
    };
    closeOther(a, b);
    closeOther(b, a);

    SendBytes(c1, "x");
    SendBytes(c2, "y");
    usleep(50 * 1000);  // both readable before the loop runs: one batch
    PumpFor(200);

    // Either socket may be served first, so only the sum is fixed: the read waiting for the other
    // one must be dropped when that one is closed.
    EXPECT_EQ(a.Count(FD_READ) + b.Count(FD_READ), 1);
    EXPECT_EQ(newcomer->m_hSocket, reusedNumber);
    // The newcomer has the number of the closed socket, so an event left over from the batch must
    // not be matched by descriptor number alone.
    EXPECT_TRUE(newcomer->events.empty());
}

TEST_F(SocketLayer, WhatWasQueuedWhenDeliveryStoppedIsDeliveredWhenItResumes)
{
    Listen();
    int client = Client();
    RecordingSocket& s = AcceptOne();
    // The handler reads part of what came, which queues the next notification, and then
    // stops delivery, as a main window that ends does.
    s.onEvent = [&](long) {
        char part[255];
        // Takes 255 of the 600 bytes; the 345 left are what the queued notification announces.
        s.Receive(part, sizeof part);
        SuspendSocketNotifications(true);
    };
    SendBytes(client, std::string(600, 'x'));
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_READ) == 1; }));
    PumpFor(50);
    EXPECT_EQ(s.Count(FD_READ), 1);
    // Cleared before delivery resumes, or the handler would read and suspend delivery again.
    s.onEvent = nullptr;
    SuspendSocketNotifications(false);  // a new main window
    EXPECT_TRUE(PumpUntil([&] { return s.Count(FD_READ) == 2; }, 1000));
}

TEST_F(SocketLayer, NotificationsAreDeliveredInsideANestedLoop)
{
    Listen();
    int c1 = Client();
    RecordingSocket& a = AcceptOne();
    int c2 = Client();
    RecordingSocket& b = AcceptOne();
    bool seenInside = false;
    // Runs inside a's own notification, so b has to be served by a loop nested in the handler; if
    // delivery could not be re-entered, this wait would run out.
    a.onEvent = [&](long) {
        SendBytes(c2, "inner");
        seenInside = PumpUntil([&] { return b.Count(FD_READ) == 1; }, 2000);
    };
    SendBytes(c1, "outer");
    ASSERT_TRUE(PumpUntil([&] { return a.Count(FD_READ) == 1; }));
    EXPECT_TRUE(seenInside);
}

TEST_F(SocketLayer, BindFailsOnAPortAnotherSocketListensOn)
{
    Listen();
    RecordingSocket second;
    EXPECT_FALSE(second.Create(port));
    EXPECT_EQ(second.m_hSocket, INVALID_SOCKET);
    EXPECT_FALSE(second.Create(70000));  // no such port
}

TEST_F(SocketLayer, PortInTimeWaitBindsAgain)
{
    Listen();
    int c = Client();
    RecordingSocket& s = AcceptOne();
    LINGER normal{0, 0};
    s.SetSockOpt(SO_LINGER, &normal, sizeof normal);
    s.Close();  // the server closes first, normally: its side of the connection waits in TIME_WAIT
    ASSERT_EQ(AwaitServerClose(c), Outcome::Acknowledged);
    // With the listener gone, only the waiting connection still uses the port; on Linux, binding
    // over it needs address reuse.
    listener.Close();
    RecordingSocket again;
    EXPECT_TRUE(again.Create(port));
}

TEST_F(SocketLayer, PeerAndSocketNames)
{
    Listen();
    int c = Client();
    RecordingSocket& s = AcceptOne();
    CString address = "unchanged";
    UINT peerPort = 7;
    ASSERT_TRUE(s.GetPeerName(address, peerPort));
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(peerPort, ClientLocalPort(c));

    UINT listenPort = 0;
    ASSERT_TRUE(listener.GetSockName(address, listenPort));
    EXPECT_EQ(listenPort, port);

    // Not connected: the outputs stay as they were.
    RecordingSocket lone;
    ASSERT_TRUE(lone.Create(0));
    address = "unchanged";
    peerPort = 7;
    EXPECT_FALSE(lone.GetPeerName(address, peerPort));
    EXPECT_STREQ(address, "unchanged");
    EXPECT_EQ(peerPort, 7u);
}

TEST_F(SocketLayer, APeerResetLeavesTheNameOfTheAcceptAndTheLoopIdle)
{
    Listen();
    int c = Client();
    // Taken before the reset, while the client's descriptor can still be asked.
    unsigned clientPort = ClientLocalPort(c);
    RecordingSocket& s = AcceptOne();  // every event selected, write included
    ResetClient(c);
    clients.clear();
    ASSERT_TRUE(PumpUntil([&] { return s.Count(FD_CLOSE) == 1; }));

    // The owner does not close it: the reset socket must not be reported turn after turn.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    PumpFor(500);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto cpuMs = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
    };
    // User and system time together: a loop spinning on the reset socket would burn close to the
    // whole 500 ms, while an idle one stays far below 100.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 100.0);
    EXPECT_EQ(s.Count(FD_CLOSE), 1);

    CString address;
    UINT peerPort = 0;
    // After a reset the kernel no longer tells the peer's address, so the name must have been kept
    // since the accept.
    ASSERT_TRUE(s.GetPeerName(address, peerPort));
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(peerPort, clientPort);
}
