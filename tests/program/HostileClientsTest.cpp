// Slow, idle, many and malformed clients against the real executable: each is bounded,
// and none keeps an ordinary client from being served or is told it was recorded when
// it was not.
#include "platform/system/sockets/PosixSockets.h"
#include <sys/resource.h>

#include "tests/program/RegistrationTally.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <cstdio>
#include <unistd.h>

namespace {

// The program run as the operator's hive says, its log read back.
class HostileClients : public WithoutDisplay {
protected:
    // The file is read afresh at each call, so a WaitUntil condition that calls this sees lines
    // the program has written since the last look.
    std::string Log() const { return ReadFileBytes(work.File("log.txt")); }
    std::string Data() const { return ReadFileBytes(work.File("tamvikusers.txt")); }

    // Asks for an orderly end and waits up to 10 s for it. The tests call this before comparing
    // Data(), so the program can no longer be adding records. An exit status other than 0 fails
    // the test but lets its remaining checks run.
    void Stop(ProgramRun& program)
    {
        program.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(program.WaitForExit(10000)), 0) << program.Errors();
    }
};

// Descriptors enough for this process's own clients.
void RaiseOwnDescriptorLimit(rlim_t wanted)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit as far as its hard one without privilege, hence the cap.
    // Where the hard limit is below the wanted number, the smaller one is taken and no error is
    // given here.
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

const std::string Version2Header = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0C", 16) +
                                   std::string("\xC0\x00\x02\x07" "\x7F\x00\x00\x01" "\x9C\x40" "\x07\x08", 12);

} // namespace

TEST_F(HostileClients, AClientThatDripsPastTheDeadlineIsResetWithNothingRecordedAndOneLine)
{
    // The deadline is 1 s for the whole message. With a byte every 150 ms no pause comes near
    // that, so a limit on silence alone would let the client drip on; the reset has to come from
    // the total time, during about the seventh wait (900 to 1050 ms).
    WriteHive(true, "\"message timeout\"=\"1\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    int fd = ConnectLoopback(port);
    // Asked while the socket is still open. The port tells this connection's log lines from those
    // of the ordinary client, which also comes from 127.0.0.1.
    std::string clientPort = std::to_string(ClientLocalPort(fd));
    auto connected = std::chrono::steady_clock::now();
    Outcome outcome = Outcome::TimedOut;
    // One byte every 150 ms, each before the quiet moment ends, for up to 3 s.
    for (int k = 0; k < 20 && outcome == Outcome::TimedOut; ++k) {
        SendBytes(fd, "x");
        outcome = AwaitServerClose(fd, 150);
    }
    auto held = std::chrono::steady_clock::now() - connected;
    CloseClient(fd);
    EXPECT_EQ(outcome, Outcome::Reset);
    // The clock starts after the connect has returned, when the server may already be counting, so
    // the lower bound sits 50 ms under the deadline. The upper bound is well short of the 3 s that
    // the dripping could last.
    EXPECT_GE(held, std::chrono::milliseconds(950));
    EXPECT_LT(held, std::chrono::milliseconds(1600));

    EXPECT_EQ(Register(port, "ordinary"), Outcome::Acknowledged);  // the server goes on
    Stop(program);
    EXPECT_EQ(Data(), "ordinary127.0.0.1\r\n");
    std::string log = Log();
    EXPECT_EQ(Count(log, "C0] Connection from 127.0.0.1:" + clientPort +
                             " reset: no whole message within 1 s; nothing was recorded.\r\n"),
              1)
        << log;
    EXPECT_EQ(Count(log, "C0] Disconnect from 127.0.0.1:" + clientPort), 1) << log;
    EXPECT_EQ(Count(log, "C0] x"), 0) << "a Message line for what was never recorded";
}

TEST_F(HostileClients, AtTheDescriptorLimitIdleConnectionsFromManyAddressesDoNotKeepANewClientWaiting)
{
    // This process holds 1,100 idle sockets at once, beyond a common soft limit of 1,024. A child
    // inherits the raised limit, so the program's own is set explicitly through prlimit, which
    // then becomes the program and receives the signals sent to it.
    RaiseOwnDescriptorLimit(4096);
    WriteHive(true);
    // The program under a hard limit of 1,024 descriptors, as in a unit without
    // LimitNOFILE or in a container.
    ProgramRun program("/usr/bin/prlimit", work.Path(), registry.Path(), {}, ProgramRun::Stdout::ToFile,
                       {"--nofile=1024:1024", TAMVIKREGSRV});
    ASSERT_TRUE(Serving(program)) << program.Errors();

    std::vector<int> idle;
    for (int k = 0; k < 1100; ++k) {
        std::string source = "127.0.0." + std::to_string(10 + k % 16);
        int fd = ConnectLoopback(port, source.c_str());
        ASSERT_GE(fd, 0) << k;
        idle.push_back(fd);
    }
    auto started = std::chrono::steady_clock::now();
    // The newcomer's address lies outside the idle range, so it has no connections counted against
    // it. The call would wait 5 s, but the test asks for an answer within one.
    Outcome outcome = Register(port, "newcomer", 5000, "127.0.0.100");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome, Outcome::Acknowledged);
    EXPECT_LT(took, std::chrono::seconds(1));
    for (int fd : idle)
        CloseClient(fd);
    Stop(program);
    EXPECT_EQ(Data(), "newcomer127.0.0.100\r\n");
    std::string log = Log();
    auto [overClient, toMakeRoom] = LimitResetsSaid(log);
    // Either kind of reset will do: the sum shows that a limit was met and said, without fixing
    // which one acted.
    EXPECT_GT(overClient + toMakeRoom, 0) << log;
    EXPECT_EQ(Count(program.Errors(), "Too many open files"), 0) << program.Errors();
}

TEST_F(HostileClients, OneAddressIsHeldToItsShareAndOthersAreServed)
{
    WriteHive(true, "\"connections per client\"=\"4\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    std::vector<int> greedy;
    for (int k = 0; k < 6; ++k)
        greedy.push_back(ConnectLoopback(port, "127.0.0.5"));
    // Said at once for the first, and for what followed within a second after it.
    ASSERT_TRUE(WaitUntil([&] { return LimitResetsSaid(Log()).first == 2; })) << Log();
    // A connection still held runs out its 200 ms and adds 0, a refused one adds 1. Six
    // connections against a share of 4 leave 2.
    int reset = 0;
    for (int fd : greedy)
        reset += AwaitServerClose(fd, 200) == Outcome::Reset;
    EXPECT_EQ(reset, 2);
    EXPECT_EQ(Register(port, "other", 5000, "127.0.0.6"), Outcome::Acknowledged);
    for (int fd : greedy)
        CloseClient(fd);
    // Its share is back once its connections are gone.
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Disconnect from 127.0.0.5") == 4; }));
    EXPECT_EQ(Register(port, "again", 5000, "127.0.0.5"), Outcome::Acknowledged);
    Stop(program);
    EXPECT_EQ(Data(), "other127.0.0.6\r\nagain127.0.0.5\r\n");
    // Four of the first six connections and the later "again" make five; the two refused ones get
    // no Connect line.
    EXPECT_EQ(Count(Log(), "] Connect from 127.0.0.5"), 5) << "refused connections are numbered or said";
}

TEST_F(HostileClients, BehindAProxyALateSpeakerIsRecordedWholeAndAHeaderAloneIsNot)
{
    WriteHive(true, "\"proxy from\"=\"127.0.0.1\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    int late = ConnectLoopback(port);
    SendBytes(late, Version2Header);
    // The pause puts the header and the text in separate arrivals, so the program must keep what
    // the header said until the text comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SendBytes(late, "spoke late");
    EndSending(late);
    EXPECT_EQ(AwaitServerClose(late), Outcome::Acknowledged);
    CloseClient(late);

    EXPECT_EQ(Register(port, Version2Header), Outcome::Reset);  // a header, then the client's end
    Stop(program);
    EXPECT_EQ(Data(), "spoke late192.0.2.7\r\n");
    std::string log = Log();
    EXPECT_EQ(Count(log, "C1] Connect from 192.0.2.7:40000 via 127.0.0.1:"), 1) << log;
    EXPECT_EQ(Count(log, "C1] Disconnect from 192.0.2.7:40000"), 1) << log;
    EXPECT_EQ(Count(log, "C1] 192.0.2.7"), 0) << "a record of the address alone";
}

TEST_F(HostileClients, ARecordThatCannotHoldEverythingSentKeepsItsFormAndResetsItsClient)
{
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    // The length 7 carries the zero byte and what follows it; without it the string would end at
    // "abc" and test nothing.
    EXPECT_EQ(Register(port, std::string("abc\0def", 7)), Outcome::Reset);
    // YWJj is Base64 for "abc", and "!" is outside the Base64 alphabet. The record keeps the part
    // that could be decoded, while the reset tells the client that not all of it was taken.
    EXPECT_EQ(Register(port, "\x05YWJj!!"), Outcome::Reset);
    EXPECT_EQ(Register(port, "\x05YWJj"), Outcome::Acknowledged);
    Stop(program);
    EXPECT_EQ(Data(), "abc127.0.0.1\r\nabc127.0.0.1\r\nabc127.0.0.1\r\n");
    std::string log = Log();
    EXPECT_EQ(Count(log, "C0] Connection from 127.0.0.1:"), 1) << log;
    EXPECT_EQ(Count(log, "reset: its message held a zero byte"), 1) << log;
    EXPECT_EQ(Count(log, "C1] Connection from 127.0.0.1:"), 1) << log;
    EXPECT_EQ(Count(log, "reset: its message was not valid Base64"), 1) << log;
    EXPECT_EQ(Count(log, "C2] Connection from"), 0) << log;
}

TEST_F(HostileClients, AnIpv6ClientsRecordKeepsItsTextApartFromItsAddress)
{
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // Binding to port 0 on ::1 succeeds only where the loopback really has that address; a socket
    // alone can often be made without it. The same address is used for the connection below, once
    // its port is filled in.
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0) {
        if (probe >= 0)
            ::close(probe);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ::close(probe);
    WriteHive(true);
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    loopback.sin6_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    SendBytes(fd, "cafe");
    EndSending(fd);
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);
    Stop(program);
    // "cafe" is made of hexadecimal digits: without the brackets the record would read cafe::1,
    // itself a valid IPv6 address.
    EXPECT_EQ(Data(), "cafe[::1]\r\n");
}

TEST_F(HostileClients, IdleConnectionsFromOneIpv6SlashSixtyFourAreHeldToOneShare)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "addresses of two IPv6 prefixes on a loopback of its own need root";
    // This thread, and what it starts, in a network of its own where the loopback
    // answers for two whole /64s; back to the machine's at the end.
    int machines = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(machines, 0);
    // The descriptor has to be opened before this call, since it is the way back to the network
    // being left.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    // A destructor does the return, so a failed ASSERT further down, which leaves the function at
    // once, still restores the network. It is declared before the program, and so runs after the
    // program's own destructor.
    struct Back {
        int fd;
        ~Back()
        {
            ::setns(fd, CLONE_NEWNET);
            ::close(fd);
        }
    } back{machines};
    // A new network namespace starts with its loopback down, so even ::1 cannot be reached until
    // it is brought up.
    ASSERT_EQ(std::system("ip link set lo up && ip -6 route add local 2001:db8:1:2::/64 dev lo && "
                          "ip -6 route add local 2001:db8:9:9::/64 dev lo"),
              0);
    // Their addresses are answered for, not assigned: a client binds one freely.
    int freely = 1;
    // Connects to the program on ::1 from the given source address. The bind must precede the
    // connect, which would otherwise choose the source itself. On failure the socket is closed and
    // -1 returned for the caller to check.
    auto connectFrom = [&](const std::string& source) {
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 from{}, to{};
        from.sin6_family = to.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &freely, sizeof freely);
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    WriteHive(true, "\"connections per client\"=\"4\"\r\n");
    ProgramRun program(TAMVIKREGSRV, work.Path(), registry.Path());
    ASSERT_TRUE(Serving(program)) << program.Errors();

    // 400 idle connections, each from an address of its own in one /64.
    std::vector<int> idle;
    for (int k = 1; k <= 400; ++k) {
        char source[64];
        // The two varying groups come after the first four, so the /64 stays the same: k = 1 gives
        // 2001:db8:1:2:1:1::1 and k = 400 gives 2001:db8:1:2:2:90::1.
        std::snprintf(source, sizeof source, "2001:db8:1:2:%x:%x::1", k / 256 + 1, k % 256);
        int fd = connectFrom(source);
        ASSERT_GE(fd, 0) << source;
        idle.push_back(fd);
    }
    // With 4 held, 396 of the 400 are over the share. Waiting for 390 shows that they were counted
    // together, without needing the last few to be in the log yet.
    ASSERT_TRUE(WaitUntil([&] { return LimitResetsSaid(Log()).first >= 390; }, 5000)) << Log();
    // Clients of another /64 are served meanwhile.
    for (int k = 1; k <= 3; ++k) {
        // Three addresses of the second /64, connected one after another and closed in turn, stay
        // within its own share of 4.
        int fd = connectFrom("2001:db8:9:9::" + std::to_string(k));
        ASSERT_GE(fd, 0);
        SendBytes(fd, "other" + std::to_string(k));
        EndSending(fd);
        EXPECT_EQ(AwaitServerClose(fd, 5000), Outcome::Acknowledged) << k;
        CloseClient(fd);
    }
    for (int fd : idle)
        CloseClient(fd);
    Stop(program);
    EXPECT_NE(Log().find("from clients (an IPv6 client by its /64) that held 4 already"), std::string::npos);
    EXPECT_EQ(Count(Data(), "[2001:db8:9:9::"), 3) << Data();
}
