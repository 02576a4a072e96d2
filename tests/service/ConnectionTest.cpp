/*
 * Follows a registration from the client's bytes to the close of its connection, and checks the
 * event lines, the data records and whether the client sees a normal close or a reset.
 * ScriptedReads feeds chosen pieces and errors into an accepted connection by calling its handlers
 * directly; Registration uses a real listener and real clients, whose events are handled while the
 * test pumps messages. A ChannelWindow owns the sockets and collects their lines, and a settable
 * clock keeps the timestamps constant. The last tests check how sockets share the loop, during a
 * message box and under a flood of connects.
 */
#include "platform/system/sockets/PosixSockets.h"
#include "service/CServerSocket.h"
#include "service/EventLines.h"

#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/windows/WinUser.h"
#include "tests/service/ChannelWindow.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/MessagePump.h"
#include "tests/support/SettableClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// The text of T0 where local time is UTC: T0 is 151 days, 14 hours, 3 minutes and 7 seconds after
// the start of 2000. The two must change together, since the expected event lines are built from
// TS.
const std::string TS = "14:03:07 05/31/2000";
constexpr std::time_t T0 = 959781787;

// What one scripted read returns: bytes, or SOCKET_ERROR with the error given.
struct ScriptedRead {
    // Not explicit, so that a script can list plain literals. This form stops at a zero byte;
    // bytes holding one must come as a std::string of explicit length.
    ScriptedRead(const char* text) : bytes(text) {}
    ScriptedRead(std::string text) : bytes(std::move(text)) {}
    ScriptedRead(std::string text, int failure) : bytes(std::move(text)), error(failure) {}
    std::string bytes;
    // With 0 the bytes are delivered, and empty bytes then mean the end of the stream, as a read
    // returning 0 does.
    int error = 0;
};
// The difference decides the message's fate: after this one the connection keeps what it has and
// waits for more, while ReadFailure ends the reading.
const ScriptedRead NothingYet{"", WSAEWOULDBLOCK};
const ScriptedRead ReadFailure{"", WSAECONNRESET};

// A connection whose reads follow a script; past its end, reads fail.
class ScriptedConnection : public CServerSocket {
public:
    std::deque<ScriptedRead> script;
    std::vector<int> lengthsAsked;

    using CServerSocket::OnClose;
    using CServerSocket::OnReceive;

    // Copies the whole entry whatever nBufLen is, so a scripted read must not be longer than the
    // length asked for. That length shrinks while a read is being filled: after 100 of 254 bytes
    // it is 154.
    int Receive(void* lpBuf, int nBufLen, int) override
    {
        lengthsAsked.push_back(nBufLen);
        // Taken as a copy, because pop_front destroys the entry it came from.
        ScriptedRead next = script.empty() ? ReadFailure : script.front();
        if (!script.empty())
            script.pop_front();
        if (next.error != 0) {
            // SOCKET_ERROR does not tell a pause from a failure; the caller has to find that in
            // the last error.
            WSASetLastError(next.error);
            return SOCKET_ERROR;
        }
        std::memcpy(lpBuf, next.bytes.data(), next.bytes.size());
        return static_cast<int>(next.bytes.size());
    }
};

// A real accepted connection, so that its peer name is real, with scripted reads.
class ScriptedReads : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        unsigned port = FreeLoopbackPort();
        ASSERT_TRUE(acceptor.Create(port));
        ListenAndNotify(acceptor.m_hSocket, 5);
        client = ConnectLoopback(port);
        ASSERT_TRUE(PumpUntil([&] { return acceptor.Accept(connection); }));
        // Set by hand, since no listener made this connection: the number gives the "C4" of the
        // expected lines, and the owner must be in place before the first OnReceive, whose lines
        // go to it.
        connection.m_bOpen = true;
        connection.m_nNumber = 4;
        connection.SetOwner(&window);
        clientPort = std::to_string(ClientLocalPort(client));
    }
    void TearDown() override { CloseClient(client); }

    // Plays the script in a single OnReceive. It should end with an empty read unless a failure is
    // wanted, because a script that runs dry answers with ReadFailure.
    std::vector<std::string> Run(std::deque<ScriptedRead> script)
    {
        connection.script = std::move(script);
        connection.OnReceive(0);
        return window.EventLines();
    }

    void ExpectAddressAloneAfter(ScriptedRead firstRead)
    {
        auto events = Run({firstRead});
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], "[" + TS + " C4] 127.0.0.1\r\n");
        EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"127.0.0.1\r\n"});
        EXPECT_EQ(events[1], "[" + TS + " C4] Disconnect from 127.0.0.1:" + clientPort + "\r\n");
        // One read and no second try, whether it failed or found the end of the stream.
        EXPECT_EQ(connection.lengthsAsked.size(), 1u);
    }

    // Members are destroyed in reverse order, so the window outlives the connection that has it as
    // owner, and the clock outlives both.
    SettableClock clock{T0};
    ChannelWindow window;
    CAsyncSocket acceptor;
    ScriptedConnection connection;
    int client = -1;
    std::string clientPort;
};

} // namespace

// The marker has to be remembered across reads: the pieces "YW" and "Jj" come without it and must
// still be joined and decoded to "abc", not recorded as "YWJj".
TEST_F(ScriptedReads, FirstReadHoldingOnlyTheMarkerStillMarks)
{
    auto events = Run({"\x05", "YW", "Jj", ""});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "[" + TS + " C4] abc127.0.0.1\r\n");
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"abc127.0.0.1\r\n"});
    EXPECT_EQ(events[1], "[" + TS + " C4] Disconnect from 127.0.0.1:" + clientPort + "\r\n");
    EXPECT_FALSE(connection.m_bOpen);
    // The socket is already closed when OnReceive returns; nothing was pumped in between.
    EXPECT_EQ(connection.m_hSocket, INVALID_SOCKET);
}

TEST_F(ScriptedReads, AnEleventhReadIsMadeAndDroppedAndNoTwelfth)
{
    std::deque<ScriptedRead> script;
    for (int k = 0; k < 12; ++k)
        script.push_back(std::string(255, static_cast<char>('a' + k)));
    Run(script);
    // Ten reads of 255 bytes make the 2550 that are kept. The eleventh is needed to learn whether
    // the message goes on; its bytes are dropped, and the twelfth entry stays in the script.
    EXPECT_EQ(connection.lengthsAsked, std::vector<int>(11, 255));
    std::string expected;
    for (int k = 0; k < 10; ++k)
        expected += std::string(255, static_cast<char>('a' + k));
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{expected + "127.0.0.1\r\n"});
    // Recorded cut: the client must not take it for its whole message.
    EXPECT_EQ(AwaitServerClose(client), Outcome::Reset);
}

TEST_F(ScriptedReads, ZeroByteLosesTheRestOfItsReadOnly)
{
    // The 252 x's fill the first read to 255 bytes, so that "ef" belongs to the next one. In a
    // shorter read "ef" would be filled in behind the zero byte and lost with it.
    Run({std::string("ab\0", 3) + std::string(252, 'x'), "ef", ""});
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"abef127.0.0.1\r\n"});
    // Not all it sent is in the record: it must send again.
    EXPECT_EQ(AwaitServerClose(client), Outcome::Reset);
}

TEST_F(ScriptedReads, AReadIsFilledOverNotificationsAsIfItAllHadBeenThere)
{
    // The marker, then 260 Base64 characters of 195 r's, arriving in three notifications:
    // the first read is the marker and 254 characters, whatever the pieces.
    std::string base64;
    for (int k = 0; k < 65; ++k)
        base64 += "cnJy";
    // A script that is to pause ends in NothingYet; without it the next read would fail and end
    // the message early.
    connection.script = {"\x05", NothingYet};
    connection.OnReceive(0);
    EXPECT_TRUE(window.DataRecords().empty());  // still waiting for the rest
    connection.script = {base64.substr(0, 100), NothingYet};
    connection.OnReceive(0);
    connection.script = {base64.substr(100, 154), base64.substr(254), ""};
    connection.OnReceive(0);
    // The marker leaves 254 of 255 to fill, asked for again after the pause; 100 bytes leave 154,
    // also asked for twice. The full read is followed by a new one of 255, which gets the last 6
    // characters and asks for 249 more before the end. As 254 is not a multiple of 4, a Base64
    // group is split between the two reads and must be joined again.
    EXPECT_EQ(connection.lengthsAsked, (std::vector<int>{255, 254, 254, 154, 154, 255, 249}));
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{std::string(195, 'r') + "127.0.0.1\r\n"});
    EXPECT_EQ(AwaitServerClose(client), Outcome::Acknowledged);
}

TEST_F(ScriptedReads, WithNothingMoreTheMessageEndsAfterAQuietMoment)
{
    connection.script = {"abc", NothingYet};
    connection.OnReceive(0);
    // Read after OnReceive has started the wait, so the measured time can come out slightly short;
    // the 10 ms below allow for that. The steady clock is used because the settable one stands
    // still.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.DataRecords().empty());
    ASSERT_TRUE(PumpUntil([&] { return !window.DataRecords().empty(); }));
    auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(QUIET_MOMENT_MS - 10));
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"abc127.0.0.1\r\n"});
    EXPECT_EQ(AwaitServerClose(client), Outcome::Acknowledged);
}

TEST_F(ScriptedReads, TheEndOfTheStreamAfterAPauseEndsTheMessageAtOnce)
{
    // Neither notification ends the message, as both stop at a pause. OnClose must then record
    // what has been gathered, once, without waiting for the timer.
    connection.script = {"ab", NothingYet};
    connection.OnReceive(0);
    connection.script = {"c", NothingYet};
    connection.OnReceive(0);
    connection.OnClose(0);  // the client's end, with nothing more before it
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"abc127.0.0.1\r\n"});
    EXPECT_EQ(window.CountEvents("Disconnect from"), 1);
    PumpFor(QUIET_MOMENT_MS + 50);  // the quiet moment's timer was stopped with the message
    EXPECT_EQ(window.DataRecords().size(), 1u);
}

TEST_F(ScriptedReads, ARecordTheOwnerRefusesResetsTheClient)
{
    // The window still keeps the refused line, so the record can be compared below, but it answers
    // 0 instead of LINE_TAKEN, and the client must not see a normal close.
    window.refuseRecords = true;
    Run({"abc", ""});
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"abc127.0.0.1\r\n"});
    EXPECT_EQ(AwaitServerClose(client), Outcome::Reset);
}

TEST_F(ScriptedReads, FailingFirstReadGivesTheAddressAlone)
{
    ExpectAddressAloneAfter(ReadFailure);
}

TEST_F(ScriptedReads, EndOfStreamAtFirstReadGivesTheAddressAlone)
{
    // An empty string without an error makes Receive return 0, the end of the stream, where
    // ReadFailure returns SOCKET_ERROR.
    ExpectAddressAloneAfter(std::string());
}

TEST_F(ScriptedReads, TheListenerRoleReadsNothingAndSaysNothing)
{
    // The script is never touched in this role: OnReceive must return before its first read.
    connection.m_bIsConnection = false;
    Run({"abc"});
    EXPECT_TRUE(connection.lengthsAsked.empty());
    EXPECT_TRUE(window.lines.empty());
}

namespace {

// Registrations end to end: a real client, the listener, the connection it makes.
class Registration : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
        port = FreeLoopbackPort();
        // The owner comes before StartServer, which reports the start to it as the first event
        // line. ListenAndNotify comes last, since it needs the socket that StartServer made.
        listener.SetOwner(&window);
        ASSERT_TRUE(listener.StartServer(port));
        ListenAndNotify(listener.m_hSocket, 5);
    }

    // Sends the bytes in one go, ends the stream and waits for the server to record
    // them and close normally.
    std::string Register(const std::string& bytes)
    {
        // Counted before connecting, so that the wait below is for this message's record and not
        // satisfied by an earlier one.
        size_t before = window.DataRecords().size();
        int fd = ConnectLoopback(port);
        SendBytes(fd, bytes);
        EndSending(fd);
        EXPECT_TRUE(PumpUntil([&] { return window.DataRecords().size() > before; }));
        EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
        CloseClient(fd);
        auto records = window.DataRecords();
        // A failed EXPECT above does not stop the function, so there may be no record at all, and
        // back() on an empty vector is undefined.
        return records.empty() ? "" : records.back();
    }

    SettableClock clock{T0};
    ChannelWindow window;
    CServerSocket listener;
    unsigned port = 0;
};

struct RegistrationCase {
    const char* name;
    std::string sent;
    std::string text;  // before the address
};

void PrintTo(const RegistrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegistrationForms : public Registration, public testing::WithParamInterface<RegistrationCase> {};

} // namespace

TEST_P(RegistrationForms, RecordIsTheCleanedTextAndTheAddress)
{
    EXPECT_EQ(Register(GetParam().sent), GetParam().text + "127.0.0.1\r\n");
}

// A hex escape takes in as many hex digits as follow. The marker before "CltdDQ==" is therefore a
// literal of its own, or the C would become part of the escape; before a Y it can stay joined.
INSTANTIATE_TEST_SUITE_P(
    Registration, RegistrationForms,
    testing::Values(RegistrationCase{"Plain", "abc", "abc"},
                    RegistrationCase{"LineBreaksVanish", "a\r\nb\rc\nd\r\n", "abcd"},
                    RegistrationCase{"Marked", "\x05YWJj", "abc"},
                    RegistrationCase{"MarkedBrokenIntoLines", "\x05YW\r\nJj", "abc"},
                    RegistrationCase{"MarkedEmpty", "\x05", ""},
                    RegistrationCase{"MarkedOnlyLineBreaks", "\x05\r\n", ""},
                    RegistrationCase{"MarkerNotFirstIsOrdinary", "a\x05YWJj", "a\x05YWJj"},
                    RegistrationCase{"PercentAndBrackets", "100% [%s] %d", "100% [%s] %d"},
                    RegistrationCase{"HighBytesKept", "caf\xe9\xff", "caf\xe9\xff"},
                    // Decoded line breaks are removed as well: "ab\r\ncd" and "\n[x]\r".
                    RegistrationCase{"DecodedLineBreaksRemoved", "\x05YWINCmNk", "abcd"},
                    RegistrationCase{"DecodedForgedLineRemoved", "\x05" "CltdDQ==", "[]"}),
    [](const testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(Registration, PlainMessageGivesMessageLineRecordAndDisconnectInOrder)
{
    int fd = ConnectLoopback(port);
    std::string clientPort = std::to_string(ClientLocalPort(fd));
    SendBytes(fd, "abc");
    EndSending(fd);
    // The disconnect line is the last of the five, so once it is there the whole sequence can be
    // compared.
    ASSERT_TRUE(PumpUntil([&] { return window.CountEvents("Disconnect") == 1; }));
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);

    // Events and records are compared as one list, which also fixes their order: the event line
    // with the text comes before its data record, and the disconnect after both.
    std::vector<std::pair<WPARAM, std::string>> got;
    for (const auto& l : window.lines)
        got.emplace_back(l.kind, l.text);
    std::vector<std::pair<WPARAM, std::string>> expected = {
        {LINE_EVENT, "[" + TS + " SRV] Server started. Listening on port " + std::to_string(port) + ".\r\n"},
        {LINE_EVENT, "[" + TS + " C0] Connect from 127.0.0.1:" + clientPort + "\r\n"},
        {LINE_EVENT, "[" + TS + " C0] abc127.0.0.1\r\n"},
        {LINE_DATA, "abc127.0.0.1\r\n"},
        {LINE_EVENT, "[" + TS + " C0] Disconnect from 127.0.0.1:" + clientPort + "\r\n"},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(Registration, DecodedLineBreaksNeverSplitAnEventLine)
{
    Register("\x05" "YQ0KWzE0OjAzOjA3IDA1LzMxLzIwMDAgU1JWXSBTZXJ2ZXIgc3RvcHBlZC4NCg==");
    // find gives the first occurrence, so each line may have one break, at its very end; an
    // earlier one, taken over from the decoded text, would move the position.
    for (const std::string& line : window.EventLines()) {
        EXPECT_EQ(line.find('\r'), line.size() - 2) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    EXPECT_EQ(window.CountEvents("Server stopped."), 1);  // inside the registration only
    EXPECT_EQ(window.DataRecords().size(), 1u);
}

TEST_F(Registration, AMessageOverTheLimitIsRecordedCutAndItsClientResetOneAtItIsWhole)
{
    struct Case {
        int length;
        Outcome seen;
    };
    for (Case c : {Case{2550, Outcome::Acknowledged}, Case{2551, Outcome::Reset}, Case{4000, Outcome::Reset}}) {
        std::string bytes;
        // The letters repeat every 26 and a read holds 255, which leaves 21, so neighbouring reads
        // start with different letters and a lost or swapped one changes the record.
        for (int k = 0; k < c.length; ++k)
            bytes += static_cast<char>('A' + k % 26);
        size_t before = window.DataRecords().size();
        int fd = ConnectLoopback(port);
        SendBytes(fd, bytes);
        EndSending(fd);
        ASSERT_TRUE(PumpUntil([&] { return window.DataRecords().size() > before; }));
        EXPECT_EQ(window.DataRecords().back(), bytes.substr(0, 2550) + "127.0.0.1\r\n") << c.length;
        // 2550 is ten full reads. With 2551 the eleventh read finds one more byte, so the record
        // is cut and the client reset, though the first 2550 bytes are recorded alike.
        EXPECT_EQ(AwaitServerClose(fd), c.seen) << c.length;
        CloseClient(fd);
    }
}

TEST_F(Registration, ARecordThatLeavesOutPartOfTheMessageResetsItsClientAndTheLogSaysWhy)
{
    struct Case {
        std::string sent;
        std::string recorded;  // before the address
        const char* why;
    };
    for (const Case& c : {Case{std::string("ab\0cd", 5), "ab", "held a zero byte"},
                          Case{"\x05YWJj*ZA==", "abc", "was not valid Base64"},
                          Case{"\x05YQBi", "a", "decoded to a zero byte"},
                          Case{std::string(2551, 'z'), std::string(2550, 'z'), "was longer than 2550 bytes"}}) {
        // Lines of the case before would otherwise be counted again, and the wait for one
        // disconnect would be over at once.
        window.lines.clear();
        int fd = ConnectLoopback(port);
        std::string clientPort = std::to_string(ClientLocalPort(fd));
        SendBytes(fd, c.sent);
        EndSending(fd);
        // Waits for the disconnect and not for the record, because the line with the reason is
        // written between the two.
        ASSERT_TRUE(PumpUntil([&] { return window.CountEvents("Disconnect from") == 1; })) << c.why;
        EXPECT_EQ(AwaitServerClose(fd), Outcome::Reset) << c.why;
        CloseClient(fd);
        EXPECT_EQ(window.DataRecords(), std::vector<std::string>{c.recorded + "127.0.0.1\r\n"}) << c.why;
        auto events = window.EventLines();
        // Connect, message, reason and disconnect. An ASSERT, since the lines are then reached by
        // index.
        ASSERT_EQ(events.size(), 4u) << c.why;
        EXPECT_NE(events[1].find("] " + c.recorded + "127.0.0.1\r\n"), std::string::npos) << c.why;
        std::string reset = "] Connection from 127.0.0.1:" + clientPort + " reset: its message ";
        EXPECT_NE(events[2].find(reset + c.why), std::string::npos) << events[2];
        EXPECT_NE(events[3].find("] Disconnect from 127.0.0.1:" + clientPort), std::string::npos) << c.why;
    }
}

TEST_F(Registration, AMessageSentInPartsIsRecordedWholeAndAcknowledged)
{
    int fd = ConnectLoopback(port);
    SendBytes(fd, "first");
    // Pumping lets the server read the first part by itself. The pause must end before the quiet
    // moment does, or "first" would be recorded alone.
    PumpFor(20);
    SendBytes(fd, "second");
    PumpFor(20);
    EXPECT_TRUE(window.DataRecords().empty());
    EndSending(fd);
    ASSERT_TRUE(PumpUntil([&] { return !window.DataRecords().empty(); }));
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"firstsecond127.0.0.1\r\n"});
    EXPECT_EQ(window.CountEvents("] firstsecond127.0.0.1"), 1);
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);
}

TEST_F(Registration, UrgentDataInsideAMessageDoesNotEndIt)
{
    int fd = ConnectLoopback(port);
    SendBytes(fd, "AAAA");
    // A TCP read stops at the urgent mark, so the server gets "AAAA" in a short read though more
    // follows. It has to go on reading, and the B stays out of the record.
    ASSERT_EQ(::send(fd, "B", 1, MSG_OOB), 1);  // out of band: not part of the text
    SendBytes(fd, "CCCC");
    EndSending(fd);
    ASSERT_TRUE(PumpUntil([&] { return !window.DataRecords().empty(); }));
    EXPECT_EQ(window.DataRecords(), std::vector<std::string>{"AAAACCCC127.0.0.1\r\n"});
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);
}

namespace {

// A stand-in console that opens a box when it takes its first record, as a console
// reporting a failure would: the box's loop serves every other socket meanwhile.
class BoxOnFirstRecordWindow : public ChannelWindow {
protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The base class goes first: it stores the line, so the count is 1 for the first record
        // alone, and a second one arriving while the box is up opens no further box. It also frees
        // the copy, so lParam must not be used afterwards. The sender gets its answer when the box
        // is closed.
        LRESULT result = ChannelWindow::DefWindowProc(message, wParam, lParam);
        if (message == WM_SERVER_LINE && wParam == LINE_DATA && DataRecords().size() == 1)
            MessageBoxA(GetSafeHwnd(), "first record", "test", MB_OK);
        return result;
    }
};

struct LoopWhileBoxIsShown : ModalResponder {
    std::function<void()> whileShown;
    // The box counts as shown until this returns, so whatever whileShown pumps runs inside the
    // handler that opened the box.
    int AnswerMessageBox(const MessageBoxQuestion& question) override
    {
        whileShown();
        return DefaultMessageBoxAnswer(question.type);
    }
    FileDialogAnswer AnswerFileDialog(const FileDialogQuestion&) override { return {false, {}}; }
};

} // namespace

TEST(BoxInsideAHandler, HoldsBackThatSocketsEventsOnlyAndItsClientIsToldOnlyAfterItsRecord)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    SettableClock clock{T0};
    BoxOnFirstRecordWindow window;
    CServerSocket listener;
    unsigned port = FreeLoopbackPort();
    listener.SetOwner(&window);
    ASSERT_TRUE(listener.StartServer(port));
    ListenAndNotify(listener.m_hSocket, 5);

    int first = ConnectLoopback(port);
    int second = -1;
    // Both start as the opposite of what is expected, so the test also fails if the box never
    // appears.
    Outcome firstWhileBoxIsUp = Outcome::Acknowledged;
    Outcome secondWhileBoxIsUp = Outcome::TimedOut;
    LoopWhileBoxIsShown responder;
    responder.whileShown = [&] {
        // The first client's end is waiting for its handler, which waits for the box.
        second = ConnectLoopback(port);
        SendBytes(second, "second");
        EndSending(second);
        EXPECT_TRUE(PumpUntil([&] { return window.DataRecords().size() == 2; }));
        secondWhileBoxIsUp = AwaitServerClose(second);
        // Gives the first client's waiting end time to be handled too early, if it were not held
        // back; the wait of 0 then just looks whether its connection has closed.
        PumpFor(50);
        firstWhileBoxIsUp = AwaitServerClose(first, 0);
    };
    SetModalResponder(&responder);
    SendBytes(first, "first");
    EndSending(first);
    ASSERT_TRUE(PumpUntil([&] { return window.CountEvents("C0] Disconnect") == 1; }));
    PumpFor(50);
    // The responder is a local of this test and must not stay registered after it is gone.
    SetModalResponder(nullptr);

    EXPECT_EQ(secondWhileBoxIsUp, Outcome::Acknowledged);
    EXPECT_EQ(firstWhileBoxIsUp, Outcome::TimedOut);
    EXPECT_EQ(AwaitServerClose(first), Outcome::Acknowledged);
    EXPECT_EQ(window.DataRecords(), (std::vector<std::string>{"first127.0.0.1\r\n", "second127.0.0.1\r\n"}));
    EXPECT_EQ(window.CountEvents("C0] Disconnect from 127.0.0.1:"), 1);
    EXPECT_EQ(window.CountEvents("C1] Disconnect from 127.0.0.1:"), 1);
    // A line without an address would come from a connection that reports its end after its peer
    // name is lost.
    EXPECT_EQ(window.CountEvents("Disconnect from :"), 0);
    CloseClient(first);
    CloseClient(second);
}

TEST_F(Registration, UnderAConnectFloodAnAcceptedClientIsServedWithinATurn)
{
    // Every connection from this one address is to be served.
    listener.StopServer();
    // Set while the server is stopped and before the new start. The 301 connections below share
    // one address, so the share must be larger than that.
    listener.SetLimits({.perClient = 1000});
    ASSERT_TRUE(listener.StartServer(port));
    ListenAndNotify(listener.m_hSocket, 5);
    int fd = ConnectLoopback(port);
    // The client is accepted before the flood begins; what is measured is how long its data waits,
    // not its connect.
    ASSERT_TRUE(PumpUntil([&] { return window.CountEvents("C0] Connect") == 1; }));
    std::vector<int> flood;
    for (int k = 0; k < 300; ++k)
        flood.push_back(StartConnectLoopback(port));
    // Sleeps instead of pumping, so that the server accepts none of them yet and finds the whole
    // flood and the client's data together.
    usleep(100 * 1000);  // every handshake done: they wait in the listen queue
    SendBytes(fd, "served");
    EndSending(fd);
    ASSERT_TRUE(PumpUntil([&] { return !window.DataRecords().empty(); }));
    // Lines are kept in order of arrival, so the connect lines ahead of the served message show
    // how many accepts came before it.
    int acceptedBefore = 0;
    for (const auto& line : window.lines) {
        if (line.text.find("] served127.0.0.1") != std::string::npos)
            break;
        if (line.text.find("] Connect from") != std::string::npos)
            ++acceptedBefore;
    }
    EXPECT_LE(acceptedBefore, 1 + 64);  // the client itself, and at most one turn's accepts
    EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
    CloseClient(fd);
    // The flood is delayed but not dropped: 300 connects and the client's own are reported in the
    // end.
    ASSERT_TRUE(PumpUntil([&] { return window.CountEvents("] Connect from") == 301; }));
    for (int c : flood)
        CloseClient(c);
}
