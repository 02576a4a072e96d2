// How a connection ends, and the commit batch it may wait for: what each request gives
// in each state, seen by a real loopback client, with syncs that the test lets complete,
// fail, or hold in flight.
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/system/durability/CommitBatch.h"
#include "platform/system/sockets/ConnectionEnd.h"
#include "platform/system/durability/WaitingConnections.h"
#include "platform/system/sockets/SocketNotifier.h"
#include "platform/system/files/SyncStream.h"
#include "platform/system/ProcessState.h"
#include "platform/system/SystemClock.h"
#include "platform/system/durability/WakeUp.h"

#include "tests/support/LoopbackClient.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A client and the server's side of its connection, accepted here.
struct Connection {
    int client = -1;
    int server = -1;
};

class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address;
        LoopbackAddress(0, address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 16);
        MakeAcceptedConnectionsAbortive(m_fd);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }

    Connection Connect()
    {
        Connection c;
        c.client = ConnectLoopback(m_port);
        c.server = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        return c;
    }

private:
    int m_fd;
    unsigned m_port = 0;
};

// Syncs the test decides: they block until let go, take as long as it says, then
// succeed or fail.
std::atomic<int> syncsMade{0};
std::atomic<bool> letGo{true};
std::atomic<int> syncError{0};
std::atomic<int> syncMilliseconds{0};

int TestSync(int)
{
    while (!letGo)
        usleep(1000);
    usleep(syncMilliseconds * 1000);
    ++syncsMade;
    return syncError;
}

// A file that holds writes for the end of a wake-up, as a data file does.
class HeldFile : public HeldWrites {
public:
    explicit HeldFile(const std::string& path, bool writeFails = false)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)), m_writeFails(writeFails),
          m_sync(m_fd, [this](const Failure& failure, unsigned long long lost) { failures.push_back({failure.code, lost}); }, &TestSync)
    {
    }
    ~HeldFile() { ::close(m_fd); }

    void Write(const std::string& bytes)
    {
        WakeUpScope::CurrentBatch()->Hold(this);
        m_held += bytes;
        ++m_heldWrites;
    }

    bool WriteHeld() override
    {
        ++writesMade;
        if (m_writeFails)
            return false;
        off_t size = ::lseek(m_fd, 0, SEEK_END);
        bool ok = ::write(m_fd, m_held.data(), m_held.size()) == static_cast<ssize_t>(m_held.size());
        m_sync.Appended(size, std::exchange(m_heldWrites, 0));
        m_held.clear();
        return ok;
    }
    DurableStore* Durability() override { return &m_sync; }
    void ReportHeldFailure() override { ++reports; }

    int writesMade = 0;
    int reports = 0;
    std::vector<std::pair<int, unsigned long long>> failures;

private:
    int m_fd;
    bool m_writeFails;
    std::string m_held;
    unsigned long long m_heldWrites = 0;
    SyncStream m_sync;
};

// How the server closed the client's connection within timeoutMs, the loop running
// meanwhile: what a sync made stable is told there.
Outcome ServerClose(int client, int timeoutMs)
{
    Outcome seen = Outcome::TimedOut;
    // Read once: after a reset the next read finds an end of stream.
    PumpUntil(
        [&] {
            if (seen == Outcome::TimedOut)
                seen = AwaitServerClose(client, 0);
            return seen != Outcome::TimedOut;
        },
        timeoutMs);
    return seen;
}

class Ends : public testing::Test {
protected:
    void SetUp() override
    {
        letGo = true;
        syncError = 0;
        syncsMade = 0;
        syncMilliseconds = 0;
    }
    void TearDown() override { letGo = true; }

    Listener listener;
    TempDir dir;
};

} // namespace

TEST_F(Ends, EachRequestEndsAsItsStateSays)
{
    struct Case {
        const char* name;
        EndAsked asked;
        bool unread;
        bool closing;  // after the program's closing sequence
        Outcome seen;
    };
    for (const Case& c : {Case{"a reset asked", EndAsked::Reset, false, false, Outcome::Reset},
                          Case{"a normal close, nothing to wait for", EndAsked::Normal, false, false,
                               Outcome::Acknowledged},
                          Case{"a normal close with data read but not taken", EndAsked::Normal, true, false,
                               Outcome::Reset},
                          Case{"a normal close after the closing sequence", EndAsked::Normal, false, true,
                               Outcome::Reset}}) {
        Connection connection = listener.Connect();
        SuspendSocketNotifications(c.closing);
        EndConnection(connection.server, c.asked, c.unread);
        SuspendSocketNotifications(false);
        EXPECT_EQ(ServerClose(connection.client, 1000), c.seen) << c.name;
        CloseClient(connection.client);
    }
}

TEST_F(Ends, ANormalCloseAskedInAWakeUpComesWhenItEndsAndAfterTheSyncOfWhatItWrote)
{
    HeldFile file(dir.File("records"));
    Connection connection = listener.Connect();
    letGo = false;
    {
        WakeUpScope wakeUp;
        file.Write("record\r\n");
        EndConnection(connection.server, EndAsked::Normal, false);
        EXPECT_EQ(ServerClose(connection.client, 100), Outcome::TimedOut) << "closed before the batch ended";
    }
    EXPECT_EQ(file.writesMade, 1);
    EXPECT_EQ(ServerClose(connection.client, 200), Outcome::TimedOut) << "closed before the sync";
    letGo = true;
    EXPECT_EQ(ServerClose(connection.client, 2000), Outcome::Acknowledged);
    EXPECT_EQ(syncsMade, 1);
    CloseClient(connection.client);
}

TEST_F(Ends, ABatchsFailuresResetItsConnectionsAndAreReportedOnce)
{
    struct Case {
        const char* name;
        bool writeFails;
        int syncFails;
    };
    for (const Case& c : {Case{"a failed write", true, 0}, Case{"a failed sync", false, EIO}}) {
        std::string path = dir.File(std::string("records-") + (c.writeFails ? "w" : "s"));
        HeldFile file(path, c.writeFails);
        syncError = c.syncFails;
        Connection connection = listener.Connect();
        {
            WakeUpScope wakeUp;
            file.Write("lost\r\n");
            EndConnection(connection.server, EndAsked::Normal, false);
        }
        // A failed sync is taken on the loop: the file cut, everyone waiting told.
        if (!c.writeFails) {
            EXPECT_TRUE(PumpUntil([&] { return !file.failures.empty(); }, 2000)) << c.name;
        }
        EXPECT_EQ(ServerClose(connection.client, 2000), Outcome::Reset) << c.name;
        EXPECT_EQ(file.reports, c.writeFails ? 1 : 0) << c.name;
        EXPECT_EQ(file.failures.size(), c.writeFails ? 0u : 1u) << c.name;
        if (!c.writeFails) {
            EXPECT_EQ(file.failures[0], (std::pair<int, unsigned long long>{EIO, 1})) << c.name;
            EXPECT_EQ(ReadFileBytes(path), "") << "what the failed sync was to make stable stays in the file";
        }
        CloseClient(connection.client);
    }
}

TEST_F(Ends, WhatIsWrittenWhileASyncIsInFlightIsSyncedNextAndTheClientsAreToldInOrder)
{
    HeldFile file(dir.File("records"));
    Connection first = listener.Connect();
    Connection second = listener.Connect();
    letGo = false;
    {
        WakeUpScope wakeUp;
        file.Write("first\r\n");
        EndConnection(first.server, EndAsked::Normal, false);
    }
    {
        WakeUpScope wakeUp;  // the next batch, while the first one's sync is held
        file.Write("second\r\n");
        EndConnection(second.server, EndAsked::Normal, false);
    }
    EXPECT_EQ(file.writesMade, 2);
    EXPECT_EQ(ServerClose(first.client, 100), Outcome::TimedOut);
    letGo = true;
    EXPECT_EQ(ServerClose(first.client, 2000), Outcome::Acknowledged);
    EXPECT_EQ(ServerClose(second.client, 2000), Outcome::Acknowledged);
    EXPECT_LE(syncsMade, 2);  // the second batch was synced by the next sync, or with the first
    EXPECT_EQ(ReadFileBytes(dir.File("records")), "first\r\nsecond\r\n");
    CloseClient(first.client);
    CloseClient(second.client);
}

TEST_F(Ends, ANestedLoopsWakeUpsCommitTheirOwnBatchesAndTheOuterOneCommitsAtItsEnd)
{
    HeldFile file(dir.File("records"));
    Connection outer = listener.Connect();
    Connection inner = listener.Connect();
    {
        WakeUpScope outerWakeUp;
        file.Write("outer\r\n");
        {
            WakeUpScope innerWakeUp;  // as a box opened by a handler runs one
            file.Write("inner\r\n");
            EndConnection(inner.server, EndAsked::Normal, false);
        }
        EXPECT_EQ(ServerClose(inner.client, 2000), Outcome::Acknowledged);
        EndConnection(outer.server, EndAsked::Normal, false);
        EXPECT_EQ(ServerClose(outer.client, 100), Outcome::TimedOut) << "closed before its wake-up ended";
    }
    EXPECT_EQ(ServerClose(outer.client, 2000), Outcome::Acknowledged);
    // The file held both when the inner batch committed: it went out whole, in order.
    EXPECT_EQ(ReadFileBytes(dir.File("records")), "outer\r\ninner\r\n");
    CloseClient(outer.client);
    CloseClient(inner.client);
}

// The connections a sync made stable are closed by the sync's thread while the loop
// sleeps (waking it would cost more), and by the loop when it is in a wake-up, as it
// ends: then the closes are made where the connections were served.
TEST_F(Ends, ASyncsConnectionsAreClosedByItsThreadWhileTheLoopSleepsAndByTheLoopWhileItIsAwake)
{
    HeldFile file(dir.File("records"));
    Connection asleep = listener.Connect();
    {
        WakeUpScope wakeUp;
        file.Write("asleep\r\n");
        EndConnection(asleep.server, EndAsked::Normal, false);
    }
    EXPECT_EQ(AwaitServerClose(asleep.client, 2000), Outcome::Acknowledged) << "the loop, not running, was needed";

    Connection awake = listener.Connect();
    letGo = false;
    {
        WakeUpScope wakeUp;
        file.Write("awake\r\n");
        EndConnection(awake.server, EndAsked::Normal, false);
    }
    {
        WakeUpScope busy;  // the loop in its next wake-up when the sync completes
        letGo = true;
        for (int waited = 0; syncsMade < 2 && waited < 2000; ++waited)
            usleep(1000);  // not a turn of the loop: it is in this wake-up
        EXPECT_EQ(AwaitServerClose(awake.client, 200), Outcome::TimedOut) << "closed off the loop while it was awake";
    }
    EXPECT_EQ(ServerClose(awake.client, 2000), Outcome::Acknowledged);
    CloseClient(asleep.client);
    CloseClient(awake.client);
}

// Clients told by one sync send again together; the next sync waits for them rather
// than start with the first and leave the rest for the one after.
TEST_F(Ends, TheNextSyncWaitsForAsManyRecordsAsTheLastMadeStableButNoLongerThanItTook)
{
    HeldFile file(dir.File("records"));
    syncMilliseconds = 150;
    auto batch = [&](std::vector<Connection>& clients, int records) {
        WakeUpScope wakeUp;
        for (int i = 0; i < records; ++i) {
            clients.push_back(listener.Connect());
            file.Write("record\r\n");
            EndConnection(clients.back().server, EndAsked::Normal, false);
        }
    };
    auto acknowledged = [](std::vector<Connection>& clients) {
        bool all = true;
        for (Connection& c : clients) {
            all = ServerClose(c.client, 3000) == Outcome::Acknowledged && all;
            CloseClient(c.client);
        }
        clients.clear();
        return all;
    };
    std::vector<Connection> first, second;
    batch(first, 2);
    ASSERT_TRUE(acknowledged(first));
    ASSERT_EQ(syncsMade, 1);

    // Two records come back one by one, well within the last sync's time: one sync.
    batch(second, 1);
    usleep(30 * 1000);
    batch(second, 1);
    EXPECT_TRUE(acknowledged(second));
    EXPECT_EQ(syncsMade, 2) << "the first record back was synced without the second";

    // One record where two were made stable: synced once the last sync's time is up.
    std::vector<Connection> lone;
    auto began = std::chrono::steady_clock::now();
    batch(lone, 1);
    EXPECT_TRUE(acknowledged(lone));
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(syncsMade, 3);
    EXPECT_GE(waited, std::chrono::milliseconds(150 + 50)) << "it did not wait for others";
}

TEST_F(Ends, AConnectionWaitingForItsSyncCountsForItsClientAndEndsOnceAtItsDeadline)
{
    HeldFile file(dir.File("records"));
    Connection held = listener.Connect();
    Connection other = listener.Connect();
    letGo = false;
    {
        WakeUpScope wakeUp;
        file.Write("held\r\n");
        EndConnection(held.server, EndAsked::Normal, false, "192.0.2.1");
        EndConnection(other.server, EndAsked::Normal, false, "192.0.2.2");
    }
    EXPECT_EQ(ConnectionsWaitingForDurability("192.0.2.1"), 1u);
    EXPECT_EQ(ConnectionsWaitingForDurability(), 2u);
    EXPECT_NE(LongestDurabilityWaitBegan(), 0u);
    // The deadline passes while the sync hangs: both are reset, and counted no more.
    EXPECT_EQ(ResetDurabilityWaitsBegunBefore(GetTickCount64() + 1), 2u);
    EXPECT_EQ(ServerClose(held.client, 1000), Outcome::Reset);
    EXPECT_EQ(ServerClose(other.client, 1000), Outcome::Reset);
    EXPECT_EQ(ConnectionsWaitingForDurability(), 0u);
    EXPECT_EQ(LongestDurabilityWaitBegan(), 0u);
    // A new connection takes a descriptor number just given back; the hung sync then
    // completes and must leave it alone.
    Connection reused = listener.Connect();
    letGo = true;
    EXPECT_EQ(ServerClose(reused.client, 300), Outcome::TimedOut) << "the late sync closed another connection";
    EndConnection(reused.server, EndAsked::Normal, false);
    EXPECT_EQ(ServerClose(reused.client, 2000), Outcome::Acknowledged);
    for (Connection* c : {&held, &other, &reused})
        CloseClient(c->client);
}

TEST_F(Ends, AConnectionWhoseRecordAStoreRefusedIsResetAndTheOthersOfItsBatchCloseNormally)
{
    HeldFile file(dir.File("records"));
    Connection refused = listener.Connect();
    Connection taken = listener.Connect();
    letGo = false;
    {
        WakeUpScope wakeUp;
        file.Write("two records\r\n");
        EndConnection(refused.server, EndAsked::Normal, false);
        EndConnection(taken.server, EndAsked::Normal, false);
    }
    RefuseWaitingConnection(refused.server);
    letGo = true;
    EXPECT_EQ(ServerClose(refused.client, 2000), Outcome::Reset);
    EXPECT_EQ(ServerClose(taken.client, 2000), Outcome::Acknowledged);
    CloseClient(refused.client);
    CloseClient(taken.client);
}

TEST_F(Ends, ANormalCloseAskedAfterTheProcessStateIsGoneResetsAndNothingElse)
{
    // In a process of its own, whose state this test takes down.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Listener own;
            Connection connection = own.Connect();
            ProcessState::Current()->~ProcessState();
            EndConnection(connection.server, EndAsked::Normal, false);
            _exit(AwaitServerClose(connection.client, 1000) == Outcome::Reset ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
