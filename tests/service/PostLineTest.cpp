/*
 * Checks that CServerSocket::PostLine hands each line to the owner window at once, whole, in order
 * and marked as event or data, and that it sends nothing when there is no owner or the owner's
 * window is gone.
 */
#include "service/CServerSocket.h"
#include "service/ConsoleChannel.h"
#include "service/EventLines.h"
#include "tests/service/ChannelWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>


TEST(PostLine, DeliversEachLineWholeInOrderToTheOwner)
{
    ChannelWindow window;
    CServerSocket socket;
    socket.SetOwner(&window);

    const CString ts = "14:03:07 05/31/2000";
    // 2541 letters and the 9 characters of the address make 2550. With its line end the data line
    // is 2552 long, which is checked below at index 6.
    std::string longText(2550 - 9, 'r');
    longText += "127.0.0.1";
    std::vector<std::pair<CString, bool>> sent = {
        {StartLine(ts, 1800), false},
        {ConnectLine(ts, 10, "127.0.0.1", 40000), false},
        {MessageLine(ts, 10, "50% [a]"), false},
        {CString("50% [a]127.0.0.1\r\n"), true},
        {MessageLine(ts, 10, ""), false},
        {MessageLine(ts, 10, longText.c_str()), false},
        {CString((longText + "\r\n").c_str()), true},
        {DisconnectLine(ts, 10, "127.0.0.1", 40000), false},
        {StopLine(ts), false},
    };
    for (const auto& [line, data] : sent)
        socket.PostLine(line, data);

    // Sent synchronously: everything has arrived without running the loop.
    ASSERT_EQ(window.lines.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(window.lines[i].kind, sent[i].second ? LINE_DATA : LINE_EVENT) << i;
        EXPECT_EQ(window.lines[i].text, sent[i].first.GetString()) << i;
    }
    EXPECT_EQ(window.lines[6].text.size(), 2552u);
}

TEST(PostLine, WithoutAnOwnerWindowNothingIsSentAndNothingLeaks)
{
    CServerSocket orphan;
    orphan.PostLine("[x SRV] Server stopped.\r\n", false);  // the sanitizer build checks the copy is freed

    ChannelWindow window;
    CServerSocket socket;
    socket.SetOwner(&window);
    // The socket still points at its owner, but that owner no longer has a window. The object
    // itself lives on, so its list can show that nothing arrived.
    window.DestroyWindow();
    socket.PostLine("[x SRV] Server stopped.\r\n", false);
    EXPECT_TRUE(window.lines.empty());
}
