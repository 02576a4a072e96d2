// A key held as a person holds it: pressed on the X server, repeated by the server's
// own auto-repeat, released later. Its first press acts; its repeats do nothing, in
// the window it was pressed in and in the console that takes the keyboard after.
#include "tests/desktop/WindowManagerFixture.h"

#include <xcb/xtest.h>

#include <functional>

using namespace desktop;

namespace {

constexpr uint32_t KeysymReturn = 0xff0d, KeysymSpace = 0x20, KeysymEscape = 0xff1b;

xcb_keycode_t KeycodeOf(uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(Connection());
    auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto cookie = xcb_get_keyboard_mapping(Connection(), setup->min_keycode, count);
    Owned<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(Connection(), cookie, nullptr),
                                                    &free);
    if (!mapping)
        return 0;
    xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    int perKeycode = mapping->keysyms_per_keycode;
    for (int k = 0; k < count * perKeycode; ++k)
        if (keysyms[k] == keysym)
            return static_cast<xcb_keycode_t>(setup->min_keycode + k / perKeycode);
    return 0;
}

// Counts the presses of one key that reach the program's windows, repeats included;
// installed after the layer's tracker, it sees them before it does.
class PressCounter : public QObject {
public:
    explicit PressCounter(xcb_keycode_t keycode) : m_keycode(keycode) { qApp->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWindowType() &&
            static_cast<QKeyEvent*>(event)->nativeScanCode() == m_keycode)
            ++presses;
        return false;
    }

private:
    xcb_keycode_t m_keycode;
};

class HeldKeys : public UnderAWindowManager {
protected:
    void SetUp() override
    {
        UnderAWindowManager::SetUp();
        if (IsSkipped())
            return;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(Connection(), &xcb_test_id);
        if (!xtest || !xtest->present)
            GTEST_SKIP() << "the X server has no XTEST extension to press keys with";
        // The server's auto-repeat on, as on a desktop (Xvfb starts with it on).
        uint32_t on = XCB_AUTO_REPEAT_MODE_ON;
        xcb_change_keyboard_control(Connection(), XCB_KB_AUTO_REPEAT_MODE, &on);
    }

    // Holds the key down for the time given and lets it go; the number of its presses
    // that the program's windows were sent.
    static int Hold(xcb_keycode_t keycode, int milliseconds)
    {
        PressCounter counter(keycode);
        xcb_test_fake_input(Connection(), XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(Connection());
        QTest::qWait(milliseconds);
        xcb_test_fake_input(Connection(), XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(Connection());
        QTest::qWait(300);
        return counter.presses;
    }

    // Active for Qt and the keyboard's focus on the X server, given by the window
    // manager, which may not manage a window just mapped yet: asked again till then.
    static bool Activate(QWidget* window)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            window->activateWindow();
            QTest::qWait(100);
            Owned<xcb_get_input_focus_reply_t> focus(
                xcb_get_input_focus_reply(Connection(), xcb_get_input_focus(Connection()), nullptr), &free);
            if (QApplication::activeWindow() == window && focus && focus->focus == WindowOf(window))
                return true;
        }
        return false;
    }

    static int StartsAndStops(CRegSrvDlg& dlg)
    {
        CString pane = dlg.m_strLogText;
        std::string text(static_cast<const char*>(pane));
        int count = 0;
        for (const char* line : {"Server started.", "Server stopped."})
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++count;
        return count;
    }
};

struct HeldOnStartStop {
    const char* name;
    uint32_t keysym;
};

class HeldOnTheButton : public HeldKeys, public testing::WithParamInterface<HeldOnStartStop> {};

} // namespace

TEST_P(HeldOnTheButton, StartsTheServerOnceWhateverTheRepeats)
{
    xcb_keycode_t keycode = KeycodeOf(GetParam().keysym);
    ASSERT_NE(keycode, 0);
    unsigned port = FreeOperatorPort();
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Activate(console));
        Widget(dlg, IDC_START_STOP)->setFocus();
        int before = StartsAndStops(dlg);
        int presses = Hold(keycode, 1500);
        EXPECT_GE(presses, 10) << "the X server repeated the held key";
        EXPECT_EQ(StartsAndStops(dlg) - before, 1) << presses << " presses";
        EXPECT_TRUE(dlg.m_listener.m_bOpen);
        Click(dlg, IDC_START_STOP);
    });
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldOnTheButton,
                         testing::Values(HeldOnStartStop{"Enter", KeysymReturn}, HeldOnStartStop{"Space", KeysymSpace}),
                         [](const testing::TestParamInfo<HeldOnStartStop>& info) { return std::string(info.param.name); });

TEST_F(HeldKeys, EscapeHeldOnTheAboutBoxClosesItAndLeavesTheConsoleOpen)
{
    xcb_keycode_t keycode = KeycodeOf(KeysymEscape);
    ASSERT_NE(keycode, 0);
    RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        ASSERT_TRUE(Activate(console));
        int presses = 0;
        ASSERT_TRUE(WithAboutBox(dlg, [&](QWidget* about) {
            ASSERT_TRUE(Activate(about));
            // Its first press closes the box; its repeats go to the console, where
            // Escape would close the console too.
            presses = Hold(keycode, 1500);
        }));
        EXPECT_GE(presses, 10) << "the X server repeated the held key";
        EXPECT_EQ(ShownTopLevel("About TamvikRegSrv"), nullptr);
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd())) << presses << " presses";
    });
}
