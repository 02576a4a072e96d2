// A registration on a real accepted loopback connection, the client's bytes sent in
// fuzz-chosen pieces and ended with end of stream or a reset: one Disconnect line;
// at most one Message line, and with it one record with no CR or LF inside, ending
// with the address; when the client ended normally after sending something, exactly
// one of each; and the connection no longer listed once it is closed. Input: one byte
// of choices (bit 0: reset; bits 1-2: pieces less one), three bytes of split points,
// then the client's bytes.
#include "platform/system/sockets/PosixSockets.h"

#include "platform/framework/CWnd.h"
#include "platform/system/ProcessState.h"
#include "service/CServerSocket.h"
#include "service/ConsoleChannel.h"

#include "tests/support/LoopbackClient.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The console's side of the channel: takes every line.
class Collector : public CWnd {
public:
    std::vector<std::string> events;
    std::vector<std::string> records;

    Collector() { CreateMessageWindow(); }

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_SERVER_LINE)
            return 0;
        char* copy = reinterpret_cast<char*>(lParam);
        (wParam == LINE_DATA ? records : events).push_back(copy);
        std::free(copy);
        return LINE_TAKEN;
    }
};

Collector* collector = nullptr;
CServerSocket* listener = nullptr;
unsigned port = 0;

// Runs the loop until done() holds, waking for each event rather than polling.
template <class Done>
bool RunUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Whether the event line, after its timestamp, goes on with the text: a client's
// message may hold any words, so lines are told apart by their place, not by text.
bool Continues(const std::string& line, const std::string& text)
{
    constexpr size_t Stamp = 1 + 19;  // "[" and the timestamp
    return line.size() > Stamp && line.compare(Stamp, text.size(), text) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static ProcessState processState;  // made before the Qt application, gone after it
    static QCoreApplication application(*argc, *argv);
    WSADATA data{};
    WSAStartup(MAKEWORD(1, 1), &data);
    collector = new Collector;
    listener = new CServerSocket;
    listener->SetOwner(collector);
    port = FreeLoopbackPort();
    if (!listener->StartServer(port) || ListenAndNotify(listener->m_hSocket, 5) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length < 4 || length > 4000)
        return 0;
    bool reset = data[0] & 1;
    int pieces = 1 + ((data[0] >> 1) & 3);
    std::string bytes(reinterpret_cast<const char*>(data) + 4, length - 4);
    std::vector<size_t> cuts = {0};
    for (int k = 1; k < pieces; ++k)
        cuts.push_back(bytes.empty() ? 0 : data[k] % (bytes.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(bytes.size());

    collector->events.clear();
    collector->records.clear();
    int number = listener->m_nNumber;
    std::string tag = " C" + std::to_string(number) + "] ";
    int fd = ConnectLoopback(port);
    if (fd < 0)
        std::abort();
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        SendBytes(fd, bytes.substr(cuts[k], cuts[k + 1] - cuts[k]));
    if (reset)
        ResetClient(fd);
    else
        shutdown(fd, SHUT_WR);
    if (!RunUntil([&] { return !collector->events.empty() && Continues(collector->events.back(), tag + "Disconnect from"); },
                  5000))
        std::abort();  // the connection never ended
    if (!reset)
        CloseClient(fd);

    // Connect, the Message line if any (then the line that says why the client was reset
    // if the record does not hold all it sent), Disconnect: all from this connection.
    const std::vector<std::string>& events = collector->events;
    bool resetSaid = events.size() == 4 && Continues(events[2], tag + "Connection from 127.0.0.1:") &&
                     events[2].find(" reset: its message ") != std::string::npos;
    int messages = static_cast<int>(events.size()) - 2 - (resetSaid ? 1 : 0);
    if (messages < 0 || messages > 1 || !Continues(events.front(), tag + "Connect from 127.0.0.1:") ||
        !Continues(events.back(), tag + "Disconnect from 127.0.0.1:") ||
        (messages == 1 && !Continues(events[1], tag)) || static_cast<int>(collector->records.size()) != messages)
        std::abort();
    if (!reset && !bytes.empty() && messages != 1)
        std::abort();  // sent, ended normally, and not recorded
    for (const std::string& record : collector->records) {
        const std::string end = "127.0.0.1\r\n";
        if (record.size() < end.size() || record.compare(record.size() - end.size(), end.size(), end) != 0 ||
            record.find_first_of("\r\n") != record.size() - 2)
            std::abort();
    }
    if (listener->m_pConnections->GetCount() != 0)
        std::abort();  // a closed connection is still listed
    return 0;
}
