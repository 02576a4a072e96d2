/*
 * Runs a CServerSocket with a list of proxy addresses and checks which client ends up in the data
 * records and event lines. Start gives the listener its window and its proxy list before the
 * server starts; Send plays one client from connect to close and returns how the server ended the
 * connection. A peer on the list must open with a PROXY header, and the client named there
 * replaces the peer's own address. From other peers the same bytes are plain message text. A
 * recorded message ends in Acknowledged, a refused or empty proxied connection in Reset.
 */
#include "platform/system/sockets/PosixSockets.h"
#include "service/CServerSocket.h"
#include "service/EventLines.h"

#include "tests/service/ChannelWindow.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SettableClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The fixture's clock value written out: 959781787 is 11108 whole days and 50587 seconds after the
// epoch, and 50587 seconds are 14:03:07. The two must be changed together.
const std::string TS = "14:03:07 05/31/2000";

// A listener that trusts the given proxies, and clients of either family.
class Proxied : public testing::Test {
protected:
    void Start(const char* proxyFrom)
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        port = FreeLoopbackPort();
        // Filled before the server starts, so that the first connection is already judged by this
        // list.
        trust.Set(proxyFrom);
        listener.SetOwner(&window);
        listener.SetProxyTrust(&trust);
        ASSERT_TRUE(listener.StartServer(port));
        ListenAndNotify(listener.m_hSocket, 5);
    }

    // Sends the bytes from a client on ::1 or 127.0.0.1, ends the stream, and says how
    // the server closed; the client's own port in *clientPort.
    Outcome Send(const std::string& bytes, bool overIpv6 = false, unsigned* clientPort = nullptr)
    {
        int fd = overIpv6 ? ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (overIpv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            a.sin6_addr = in6addr_loopback;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return Outcome::NoConnection;
            sockaddr_in6 own{};
            socklen_t length = sizeof own;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
            if (clientPort)
                *clientPort = ntohs(own.sin6_port);
        } else {
            fd = ConnectLoopback(port);
            if (clientPort)
                *clientPort = ClientLocalPort(fd);
        }
        SendBytes(fd, bytes);
        // Ends only the sending direction. The descriptor stays open so that AwaitServerClose can
        // tell an orderly close from a reset.
        EndSending(fd);
        size_t before = window.lines.size();
        // A Disconnect or a refusal marks the end of a connection. A health check posts neither,
        // so for it the wait runs to its limit and the result is not checked.
        PumpUntil([&] { return window.lines.size() > before && window.CountEvents("Disconnect") + window.CountEvents("refused") > 0; }, 2000);
        // Lets lines that come after the awaited one arrive too, so that an unexpected extra line
        // shows up in the tests that count them.
        PumpFor(20);
        Outcome outcome = AwaitServerClose(fd);
        CloseClient(fd);
        return outcome;
    }

    SettableClock clock{959781787};
    ChannelWindow window;
    // Declared before the listener, which is given pointers to this list and to the window, so
    // that both outlive it.
    ProxyTrust trust;
    CServerSocket listener;
    unsigned port = 0;
};

// The lengths 16 and 12 are spelled out because the bytes contain zeros, at which a string built
// from a plain literal would end. The header's last length byte, 0x0C, must match the 12 bytes
// that follow it.
const std::string Version2Ipv4 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0C", 16) +
                                 std::string("\xC0\x00\x02\x07" "\x7F\x00\x00\x01" "\x9C\x40" "\x07\x08", 12);

} // namespace

TEST_F(Proxied, ATrustedProxysHeaderNamesTheClientInTheRecordAndEveryLine)
{
    Start("127.0.0.1");
    unsigned proxyPort = 0;
    EXPECT_EQ(Send(Version2Ipv4 + "alice", false, &proxyPort), Outcome::Acknowledged);
    // The Connect line names the client from the header and, after "via", the proxy's own address
    // and port. The message line, the record and the Disconnect line name the client alone.
    std::vector<std::string> expected = {
        "[" + TS + " SRV] Server started. Listening on port " + std::to_string(port) + ".\r\n",
        "[" + TS + " C0] Connect from 192.0.2.7:40000 via 127.0.0.1:" + std::to_string(proxyPort) + "\r\n",
        "[" + TS + " C0] alice192.0.2.7\r\n",
        "[" + TS + " C0] Disconnect from 192.0.2.7:40000\r\n",
    };
    EXPECT_EQ(window.EventLines(), expected);
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"alice192.0.2.7\r\n"});
}

TEST_F(Proxied, AVersion1HeaderForAnIpv6ClientNamesItInItsTextForm)
{
    Start("127.0.0.0/8");
    // The address is written back in its short lower-case form, 2001:DB8::0:1 becoming
    // 2001:db8::1, and put in brackets so that it stays apart from the text and the port.
    EXPECT_EQ(Send("PROXY TCP6 2001:DB8::0:1 ::1 5000 1800\r\nbob"), Outcome::Acknowledged);
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"bob[2001:db8::1]\r\n"});
    EXPECT_EQ(window.CountEvents("Connect from [2001:db8::1]:5000 via 127.0.0.1:"), 1);
    EXPECT_EQ(window.CountEvents("Disconnect from [2001:db8::1]:5000"), 1);
}

TEST_F(Proxied, AHealthCheckIsClosedWithNothingRecordedOrSaid)
{
    Start("127.0.0.1");
    // These are the 16 bytes that Version2 in ProxyHeaderTest.cpp builds for command 0 with no
    // body, which the reader there reports as State::Local.
    EXPECT_EQ(Send(std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16)), Outcome::Acknowledged);
    EXPECT_EQ(window.EventLines().size(), 1u);  // the start line alone
    EXPECT_TRUE(window.DataRecords().empty());
}

TEST_F(Proxied, WithoutAGoodHeaderATrustedConnectionIsResetWithOneLineSayingWhy)
{
    struct Case {
        std::string sent;
        std::string why;
    };
    Start("127.0.0.1");
    // The first input has the wrong opening, and the second is a complete line with a three-part
    // address. The last two stop while everything so far could still become a header, so they
    // count as ended early, not as malformed.
    for (const Case& c : {Case{"mallory", "it did not begin with a PROXY header"},
                          Case{"PROXY TCP4 1.2.3 4.5.6.7 1 2\r\nmallory", "its PROXY header is malformed"},
                          Case{"PROXY TCP4 1.2.", "it ended before its PROXY header was whole"},
                          Case{"", "it ended before its PROXY header was whole"}}) {
        // One server handles all four inputs, so each is measured from the lines already there.
        // Exactly one more means that no Connect or Disconnect line goes with a refusal.
        size_t before = window.lines.size();
        unsigned proxyPort = 0;
        EXPECT_EQ(Send(c.sent, false, &proxyPort), Outcome::Reset) << c.sent;
        ASSERT_EQ(window.lines.size(), before + 1) << c.sent;
        EXPECT_NE(window.lines.back().text.find("] Connection from 127.0.0.1:" + std::to_string(proxyPort) +
                                                " refused: " + c.why + ".\r\n"),
                  std::string::npos)
            << window.lines.back().text;
    }
    EXPECT_TRUE(window.DataRecords().empty());
}

TEST_F(Proxied, FromAnAddressNotListedAHeaderIsMessageBytes)
{
    Start("10.0.0.0/8, 2001:db8::/32");
    EXPECT_EQ(Send("PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800\r\nmallory"), Outcome::Acknowledged);
    EXPECT_EQ(window.DataRecords(),
              std::vector<std::string>{"PROXY TCP4 192.0.2.7 127.0.0.1 40000 1800mallory127.0.0.1\r\n"});
}

TEST_F(Proxied, AnIpv6ClientIsRecordedInBracketsAndAnIpv4OneAsBefore)
{
    Start("");
    unsigned clientPort = 0;
    EXPECT_EQ(Send("six", true, &clientPort), Outcome::Acknowledged);
    EXPECT_EQ(Send("four"), Outcome::Acknowledged);
    // The record's text and its client stay apart: "six[::1]", never "six::1".
    EXPECT_EQ(window.DataRecords(), (std::vector<std::string>{"six[::1]\r\n", "four127.0.0.1\r\n"}));
    // The line end straight after the port shows that a direct client gets no "via" part.
    EXPECT_EQ(window.CountEvents("C0] Connect from [::1]:" + std::to_string(clientPort) + "\r\n"), 1);
    EXPECT_EQ(window.CountEvents("C1] Connect from 127.0.0.1:"), 1);
}

TEST_F(Proxied, TheMessageBeginsWithItsFirstByteAfterTheHeaderHoweverLateItComes)
{
    Start("127.0.0.1");
    int fd = ConnectLoopback(port);
    unsigned proxyPort = ClientLocalPort(fd);
    // Lets the server accept while the clock still reads 959781787. A Connect line stamped
    // 959781800 can then only have taken its time when the header came.
    PumpFor(50);
    // The header comes later than the accept: the Connect line carries its own time.
    const std::time_t now = 959781800;
    clock.Set(now);
    SendBytes(fd, Version2Ipv4);
    PumpFor(QUIET_MOMENT_MS * 2);  // the client has not spoken yet: no quiet moment runs
    EXPECT_TRUE(window.DataRecords().empty());
    SendBytes(fd, "late");
    EndSending(fd);
    ASSERT_TRUE(PumpUntil([&] { return window.CountEvents("Disconnect") == 1; }));
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"late192.0.2.7\r\n"});
    EXPECT_EQ(window.CountEvents("[" + std::string(EventTimestamp(CTime(now))) + " C0] Connect from 192.0.2.7:40000 via 127.0.0.1:" +
                                 std::to_string(proxyPort)),
              1);
}

TEST_F(Proxied, AHeaderAloneThenTheClientsEndIsAConnectAndADisconnectAndAReset)
{
    Start("127.0.0.1");
    // A whole header is enough for a Connect and a Disconnect line but is not a message, so
    // nothing is recorded and the close is a reset.
    EXPECT_EQ(Send(Version2Ipv4), Outcome::Reset);
    EXPECT_TRUE(window.DataRecords().empty());
    // Fragments suffice here, since Send was not asked for the proxy's port. The line end in the
    // second one shows that Disconnect carries no "via" part.
    std::vector<std::string> expected = {"C0] Connect from 192.0.2.7:40000 via 127.0.0.1:",
                                         "C0] Disconnect from 192.0.2.7:40000\r\n"};
    auto events = window.EventLines();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(events[1].find(expected[0]), std::string::npos) << events[1];
    EXPECT_NE(events[2].find(expected[1]), std::string::npos) << events[2];
}
