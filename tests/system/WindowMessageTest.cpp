/*
 * Checks how window messages reach a WindowReceiver: a sent one at once, a posted one when the
 * loop is pumped, and neither after the handle is destroyed. Each test records arrivals in a
 * Recorder that outlives its handle.
 */
#include "platform/system/windows/Window.h"
#include "platform/system/windows/WinMessages.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Recorder : WindowReceiver {
    std::vector<std::pair<UINT, WPARAM>> received;
    LRESULT ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        received.emplace_back(message, wParam);
        // Makes the result depend on the call: the 21 sent below must come back as 42.
        return lParam * 2;
    }
};

} // namespace

TEST(WindowMessages, SendCallsTheReceiverAtOnceAndReturnsItsResult)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r);
    EXPECT_EQ(SendMessageA(h, WM_USER + 1, 7, 21), 42);
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0].first, WM_USER + 1);
    DestroyWindowHandle(h);
}

TEST(WindowMessages, PostQueuesInOrderUntilTheLoopRuns)
{
    Recorder r;
    HWND h = CreateWindowHandle(&r);
    EXPECT_TRUE(PostMessageA(h, WM_USER, 1, 0));
    EXPECT_TRUE(PostMessageA(h, WM_USER, 2, 0));
    // Nothing has pumped the loop yet, so both messages must still be waiting.
    EXPECT_TRUE(r.received.empty());
    EXPECT_TRUE(PumpUntil([&] { return r.received.size() == 2; }));
    EXPECT_EQ(r.received[0].second, 1u);
    EXPECT_EQ(r.received[1].second, 2u);
    DestroyWindowHandle(h);
}

TEST(WindowMessages, MessagesForADestroyedHandleAreDropped)
{
    Recorder first;
    HWND h = CreateWindowHandle(&first);
    EXPECT_TRUE(PostMessageA(h, WM_USER, 1, 0));
    DestroyWindowHandle(h);
    // A handle is never handed out twice, so a later window cannot get the old message.
    Recorder second;
    HWND other = CreateWindowHandle(&second);
    EXPECT_NE(other, h);
    // Gives the old message time to turn up, so the empty lists below mean something.
    PumpFor(50);
    EXPECT_TRUE(first.received.empty());
    EXPECT_TRUE(second.received.empty());
    // With an lParam of 1 a Recorder would answer 2, so 0 shows that none was called.
    EXPECT_EQ(SendMessageA(h, WM_USER, 0, 1), 0);
    EXPECT_FALSE(PostMessageA(h, WM_USER, 0, 0));
    DestroyWindowHandle(other);
}
