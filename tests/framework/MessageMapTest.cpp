/*
 * Checks how a CWnd subclass turns messages into handler calls through its message map. The test
 * window logs what its handlers receive: Send passes a message in, the map is searched for an
 * entry, and a message without one ends in DefWindowProc, which logs it and returns a marker
 * value. Both tests create the window first; once it is destroyed, its handle is dead and a
 * message sent to it must leave the log empty.
 */
#include "platform/framework/CWnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A window with one handler of each signature the map supports.
class MappedWindow : public CWnd {
public:
    std::vector<std::string> calls;

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessage(message, wParam, lParam);
    }

protected:
    void OnFirst() { calls.push_back("first"); }
    void OnSecond() { calls.push_back("second"); }
    void OnSysCommand(UINT nID, LPARAM lParam)
    {
        calls.push_back("sys " + std::to_string(nID) + " " + std::to_string(lParam));
    }
    void OnSize(UINT nType, int cx, int cy)
    {
        calls.push_back("size " + std::to_string(nType) + " " + std::to_string(cx) + "x" + std::to_string(cy));
    }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(0x1234); }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM) override
    {
        calls.push_back("default " + std::to_string(message) + " " + std::to_string(wParam));
        // No other handler here returns this value, so a result of 77 shows that the message ended
        // in the default.
        return 77;
    }
    const AFX_MSGMAP* GetMessageMap() const override { return &messageMap; }
    static const AFX_MSGMAP_ENTRY messageEntries[];
    static const AFX_MSGMAP messageMap;
};

const AFX_MSGMAP_ENTRY MappedWindow::messageEntries[] = {
    afx::OnWmSysCommand(&MappedWindow::OnSysCommand),
    afx::OnWmQueryDragIcon(&MappedWindow::OnQueryDragIcon),
    afx::OnBnClicked(10, &MappedWindow::OnFirst),
    afx::OnBnClicked(10, &MappedWindow::OnSecond),  // never reached: the first entry wins
    afx::OnCommand(11, &MappedWindow::OnSecond),
    afx::OnWmSize(&MappedWindow::OnSize),
    afx::EndOfMap(),
};
// Joins this class's entries to the map of its base class, CWnd.
const AFX_MSGMAP MappedWindow::messageMap = {&CWnd::messageMap, messageEntries};

} // namespace

TEST(MessageMap, DispatchesByMessageIdAndCodeOtherwiseDefault)
{
    MappedWindow w;
    ASSERT_TRUE(w.CreateMessageWindow());
    // The low word is the control's id and the high word the notification code.
    w.Send(WM_COMMAND, MAKEWPARAM(10, BN_CLICKED));
    w.Send(WM_COMMAND, MAKEWPARAM(11, 0));
    w.Send(WM_SYSCOMMAND, 0xF020, 5);
    // Width is the low word and height the high one; SIZE_MINIMIZED is 1, which gives "size 1
    // 300x200" in the log.
    w.Send(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(300, 200));
    // The handler's pointer comes back as the result. It logs nothing, so the expected list has no
    // entry for it.
    EXPECT_EQ(w.Send(WM_QUERYDRAGICON), 0x1234);
    EXPECT_EQ(w.Send(WM_COMMAND, MAKEWPARAM(99, BN_CLICKED)), 77);  // unmapped id
    EXPECT_EQ(w.Send(WM_USER + 5, 3), 77);

    std::vector<std::string> expected = {
        "first", "second", "sys 61472 5", "size 1 300x200",
        "default " + std::to_string(WM_COMMAND) + " " + std::to_string(MAKEWPARAM(99, BN_CLICKED)),
        "default " + std::to_string(WM_USER + 5) + " 3"};
    EXPECT_EQ(w.calls, expected);
}

TEST(MessageMap, DestroyedWindowReceivesNothing)
{
    MappedWindow w;
    ASSERT_TRUE(w.CreateMessageWindow());
    HWND h = w.GetSafeHwnd();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 0);
    EXPECT_TRUE(w.calls.empty());
}
