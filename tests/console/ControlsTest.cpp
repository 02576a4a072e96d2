/*
 * Works the console's buttons, switches, port box and file dialogs as an operator would, then
 * checks the dialog's members, the stored settings and the files written. Steps run inside
 * RunConsole, and returning from it closes the console, so what is stored or logged at closing is
 * checked after the call. Message boxes and file dialogs are answered by the fixture's responder,
 * which records each question and cancels a file dialog when no answer is queued. Several tests
 * run two or more consoles in turn over the same hive and folder to see what survives a restart.
 */
#include "tests/console/ConsoleFixture.h"

#include "platform/framework/CFileDialog.h"

#include <QTest>

namespace {

// The two refusals are compared as whole texts. The cases below hold references to these strings,
// so they must outlive the tests.
const std::string RangeMessage = "Please enter an integer between 1 and 10000.";
const std::string NumberMessage = "Please enter a positive integer.";

} // namespace

TEST_F(Console, EnterAndEscapeNeverCloseTheWindowExitAndACloseRequestDo)
{
    INT_PTR result = RunConsole([&](CRegSrvDlg& dlg) {
        QWidget* port = Widget(dlg, IDC_PORT);
        // Keys are sent to both the port box and the log view, as a focused child could handle
        // them differently from the dialog.
        QTest::keyClick(port, Qt::Key_Escape);
        QTest::keyClick(port, Qt::Key_Return);
        QTest::keyClick(Widget(dlg, IDC_LOG_VIEW), Qt::Key_Escape);
        Settle();
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        // Escape held down while Exit is clicked does nothing.
        QTest::keyPress(port, Qt::Key_Escape);
        Click(dlg, IDC_EXIT);
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        QTest::keyRelease(port, Qt::Key_Escape);
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
        // The caption's close button.
        WidgetOfWindow(dlg.GetSafeHwnd())->close();
        Settle();
        EXPECT_FALSE(IsWindowVisible(dlg.GetSafeHwnd()));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(responder.boxes.empty());
}

TEST_F(Console, EnterOnAFocusedPushButtonClicksIt)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        // Gives the pane a line to lose; with an empty pane the check below would pass even if
        // Enter did nothing.
        Post(dlg, "[t SRV] line\r\n");
        Widget(dlg, IDC_CLEAR)->setFocus();
        QTest::keyClick(Widget(dlg, IDC_CLEAR), Qt::Key_Return);
        EXPECT_TRUE(dlg.m_strLogText.IsEmpty());
        EXPECT_TRUE(IsWindowVisible(dlg.GetSafeHwnd()));
    });
}

TEST_F(Console, StartRefusesPortsOutsideTheRangeAndTextsThatAreNoNumber)
{
    // What is typed decides the message: digits outside the range get the range message, while a
    // sign, letters or an empty box get the number message. 4294967296 is 2 to the power 32, which
    // would become 0 if cut to 32 bits, and 99999999999 is larger still; both must be refused as
    // too large. The cases with 66 blanks put the deciding characters at the end of a long text,
    // where a short buffer would lose them.
    struct Case {
        std::string typed;
        const std::string& message;
    } cases[] = {{"20000", RangeMessage},      {"0", RangeMessage},           {"abc", NumberMessage},
                 {"-5", NumberMessage},        {"", NumberMessage},           {"99999999999", RangeMessage},
                 {"4294967296", RangeMessage}, {std::string(66, ' ') + "20000", RangeMessage},
                 {std::string(66, ' ') + "x", NumberMessage}};
    RunConsole([&](CRegSrvDlg& dlg) {
        for (const Case& c : cases) {
            // Emptied for each case, so the comparison below sees exactly one message, the one for
            // this text.
            responder.boxes.clear();
            TypePort(dlg, c.typed);
            Click(dlg, IDC_START_STOP);
            ASSERT_EQ(responder.Texts(), std::vector<std::string>{c.message}) << c.typed;
            EXPECT_EQ(responder.boxes[0].caption, AfxGetAppName());
            EXPECT_EQ(responder.boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
            EXPECT_FALSE(dlg.m_listener.m_bOpen) << c.typed;
            EXPECT_EQ(Text(dlg, IDC_START_STOP), "Start Server");
            // The focus is on the port box, its text selected.
            auto* edit = qobject_cast<QLineEdit*>(Widget(dlg, IDC_PORT));
            EXPECT_EQ(GetFocus(), ::GetDlgItem(dlg.GetSafeHwnd(), IDC_PORT)) << c.typed;
            // The selection equals what was typed, blanks included, so the refused text is kept
            // for correction.
            EXPECT_EQ(edit->selectedText().toStdString(), c.typed);
        }
        // Seventy characters, blanks then a port: the whole text is read.
        unsigned port = FreeOperatorPort();
        TypePort(dlg, std::string(66, ' ') + std::to_string(port));
        responder.boxes.clear();
        Click(dlg, IDC_START_STOP);
        EXPECT_TRUE(responder.boxes.empty());
        EXPECT_TRUE(dlg.m_listener.m_bOpen);
        // The member must hold the parsed number, not merely a port on which listening happened to
        // work.
        EXPECT_EQ(dlg.m_nPort, port);
        Click(dlg, IDC_START_STOP);
        TypePort(dlg, "1800");  // valid again, so that closing stores it
    });
}

TEST_F(Console, ARunningServerCannotBeStoppedWhileThePortBoxIsInvalid)
{
    unsigned port = FreeOperatorPort();
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        ASSERT_TRUE(dlg.m_listener.m_bOpen);
        EXPECT_EQ(Text(dlg, IDC_START_STOP), "Stop Server");
        // The button checks the port box before it stops the server too, so an unusable text
        // brings the message and leaves the server listening.
        TypePort(dlg, "abc");
        Click(dlg, IDC_START_STOP);
        EXPECT_EQ(responder.Texts(), std::vector<std::string>{NumberMessage});
        EXPECT_TRUE(dlg.m_listener.m_bOpen);
        EXPECT_EQ(Text(dlg, IDC_START_STOP), "Stop Server");
        TypePort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        EXPECT_FALSE(dlg.m_listener.m_bOpen);
        EXPECT_EQ(Text(dlg, IDC_START_STOP), "Start Server");
    });
}

TEST_F(Console, AStartOnAPortInUseLeavesTheButtonAndPressingAgainTriesAgain)
{
    unsigned port = FreeOperatorPort();
    CAsyncSocket holder;
    // Listening from this same process is enough to make the console's own attempt on the port
    // fail.
    HoldPort(holder, port);
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        EXPECT_EQ(Text(dlg, IDC_START_STOP), "Start Server");
        Click(dlg, IDC_START_STOP);
        // Replace returns the number of replacements, so 2 means one failure line for each press.
        // It also changes the pane's text, which does no harm here because the last check looks
        // only for the listening line.
        EXPECT_EQ(dlg.m_strLogText.Replace("Server failed to start.", "x"), 2);
        // Frees the port; the third press then succeeds with the same text still in the box.
        holder.Close();
        Click(dlg, IDC_START_STOP);
        EXPECT_EQ(Text(dlg, IDC_START_STOP), "Stop Server");
        EXPECT_NE(dlg.m_strLogText.Find("Listening on port"), -1);
    });
}

TEST_F(Console, AStoredPortOutOfRangeIsReportedByEachSwitchAtStartAndStopsAutostart)
{
    StoreSetting("port", "20000");
    RunConsole([&](CRegSrvDlg& dlg) {
        // Starting the console is enough to bring two messages, before any step has run. With
        // autostart on, the second console below brings a third.
        EXPECT_EQ(responder.Texts(), (std::vector<std::string>{RangeMessage, RangeMessage}));
        EXPECT_EQ(Text(dlg, IDC_PORT), "20000");
        TypePort(dlg, "1800");
    });
    // Stored again because closing the first console wrote the 1800 typed into it.
    StoreSetting("port", "20000");
    StoreSetting("autostart", "true");
    responder.boxes.clear();
    RunConsole([&](CRegSrvDlg& dlg) {
        EXPECT_EQ(responder.Texts(), (std::vector<std::string>{RangeMessage, RangeMessage, RangeMessage}));
        EXPECT_FALSE(dlg.m_listener.m_bOpen);
        // Both the started line and the failed line contain this word, so its absence shows that
        // autostart gave up before trying to listen.
        EXPECT_EQ(dlg.m_strLogText.Find("Server"), -1);
        TypePort(dlg, "1800");
    });
}

TEST_F(Console, WithAnInvalidPortTheLogSwitchActsAsItWasAndItsTickIsPutRightAtTheNextRefresh)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, "abc");
        Click(dlg, IDC_LOG_ENABLE);
        EXPECT_EQ(responder.Texts(), std::vector<std::string>{NumberMessage});
        // The refused port stops the click from reaching the members: the switch stays off and no
        // file is opened, although the check box itself has already changed.
        EXPECT_FALSE(dlg.m_bLogEnable);
        EXPECT_FALSE(dlg.m_bLogFileOpen);
        EXPECT_TRUE(Ticked(dlg, IDC_LOG_ENABLE));  // the box shows what was clicked
        EXPECT_EQ(StoredSetting("enable log"), "false");
        // Clear writes the members back to the controls, which takes away the stray tick and
        // replaces "abc" with the port still held, 1800.
        Click(dlg, IDC_CLEAR);
        EXPECT_FALSE(Ticked(dlg, IDC_LOG_ENABLE));
        EXPECT_EQ(Text(dlg, IDC_PORT), "1800");
    });
}

TEST_F(Console, ClearABrowseChoiceAndAnEventLineEachPutBackThePort)
{
    responder.fileAnswers.push_back({true, work.File("chosen.log")});
    RunConsole([&](CRegSrvDlg& dlg) {
        // The typed port is only in the box, as no start has taken it over. When Clear or a Browse
        // choice refreshes the controls from the members, it gives way to the default 1800.
        TypePort(dlg, "4321");
        Click(dlg, IDC_CLEAR);
        EXPECT_EQ(Shown(dlg, IDC_PORT), "1800");
        // Typed again because Clear has just undone it; otherwise the Browse check would pass
        // without proving anything.
        TypePort(dlg, "4321");
        Click(dlg, IDC_LOG_BROWSE);
        EXPECT_EQ(Shown(dlg, IDC_PORT), "1800");
        EXPECT_EQ(Shown(dlg, IDC_LOG_PATH), work.File("chosen.log"));
    });
}

TEST_F(Console, BrowseAsksForASaveAsNameAndTheChosenPathIsUsedWhenTheSwitchIsNextTurnedOn)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        Click(dlg, IDC_LOG_BROWSE);  // cancelled: nothing changes
        // With nothing stored, the path is the working directory, which the fixture sets to its
        // temporary folder, followed by the default file name.
        EXPECT_EQ(std::string(dlg.m_strLogPath), work.File("log.txt"));
        responder.fileAnswers.push_back({true, work.File("other.log")});
        Click(dlg, IDC_LOG_BROWSE);
        EXPECT_FALSE(dlg.m_bLogFileOpen);  // not opened by the choice
        // Turning the switch on opens the chosen file, and Browse is disabled while that file is
        // in use.
        Click(dlg, IDC_LOG_ENABLE);
        EXPECT_TRUE(dlg.m_bLogFileOpen);
        EXPECT_FALSE(Enabled(dlg, IDC_LOG_BROWSE));
        responder.fileAnswers.push_back({true, work.File("users.dat")});
        Click(dlg, IDC_DATA_BROWSE);
    });
    // The cancelled log dialog, the log dialog that was answered and the data dialog, in that
    // order. The count is asserted first because the elements are then reached by index.
    ASSERT_EQ(responder.fileDialogs.size(), 3u);
    const FileDialogQuestion& log = responder.fileDialogs[0];
    EXPECT_TRUE(log.save);
    // The suggested name is not the default log file, log.txt, whereas the data dialog below
    // suggests the default data file's name.
    EXPECT_EQ(log.initialName, "tamviksrv.log");
    EXPECT_EQ(log.title, "Save Log File As...");
    EXPECT_EQ(log.filters, (std::vector<std::pair<std::string, std::string>>{
                               {"Log File (*.log)", "*.log"}, {"Text File (*.txt)", "*.txt"}, {"Other (*.*)", "*.*"}}));
    EXPECT_EQ(log.defaultExtension, "log");
    EXPECT_EQ(log.filterIndex, 1);
    EXPECT_EQ(log.flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    const FileDialogQuestion& data = responder.fileDialogs[2];
    EXPECT_EQ(data.initialName, "tamvikusers.txt");
    EXPECT_EQ(data.title, "Save Data File As...");
    EXPECT_EQ(data.filters,
              (std::vector<std::pair<std::string, std::string>>{{"Text File (*.txt)", "*.txt"}, {"Other (*.*)", "*.*"}}));
    EXPECT_EQ(data.defaultExtension, "txt");

    // The closing line is in the chosen file because the switch was still on when the console
    // closed. Both paths are stored at closing, the data path too, although its switch was never
    // turned on.
    EXPECT_NE(ReadFileBytes(work.File("other.log")).find("Server Application Closed."), std::string::npos);
    EXPECT_EQ(StoredSetting("log file"), work.File("other.log"));
    EXPECT_EQ(StoredSetting("data file"), work.File("users.dat"));
}

TEST_F(Console, AutostartIsStoredAtOnceAndStartsTheServerAtTheNextStart)
{
    unsigned port = FreeOperatorPort();
    // Stored in advance so that the second console's autostart finds a free port, and the log is
    // enabled so that its start line can be read from the file.
    StoreSetting("port", std::to_string(port).c_str());
    StoreSetting("enable log", "true");
    RunConsole([&](CRegSrvDlg& dlg) {
        Click(dlg, IDC_AUTOSTART);
        EXPECT_EQ(StoredSetting("autostart"), "true");
        // The tick is stored straight away but starts nothing in the console that is already open.
        EXPECT_FALSE(dlg.m_listener.m_bOpen);
    });
    RunConsole([&](CRegSrvDlg& dlg) {
        EXPECT_TRUE(dlg.m_listener.m_bOpen);
        EXPECT_EQ(Text(dlg, IDC_START_STOP), "Stop Server");
        Click(dlg, IDC_START_STOP);  // stopped again before closing
    });
    // Read once the second console has closed, when the file holds everything that run wrote.
    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_NE(log.find(" SRV] Server started. Listening on port " + std::to_string(port) + ".\r\n"), std::string::npos)
        << log;
}

TEST_F(Console, FirstStartCreatesTheKeyAndTheSettingsSurviveAClose)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        // The first start writes both switches at once but leaves the port absent until closing,
        // so 1800 comes from the default and not from the hive.
        EXPECT_EQ(StoredSetting("enable log"), "false");
        EXPECT_EQ(StoredSetting("enable data file"), "false");
        EXPECT_EQ(StoredSetting("port"), "(absent)");
        EXPECT_EQ(dlg.m_nPort, 1800u);
        EXPECT_EQ(std::string(dlg.m_strDataPath), work.File("tamvikusers.txt"));
        TypePort(dlg, "2345");
        Click(dlg, IDC_LOG_ENABLE);
        Click(dlg, IDC_DATA_ENABLE);
    });
    // No start was pressed: closing alone takes the port from the box and stores it.
    EXPECT_EQ(StoredSetting("port"), "2345");
    RunConsole([&](CRegSrvDlg& dlg) {
        EXPECT_EQ(dlg.m_nPort, 2345u);
        EXPECT_TRUE(dlg.m_bLogEnable && dlg.m_bDataEnable && dlg.m_bLogFileOpen && dlg.m_bDataFileOpen);
        EXPECT_TRUE(Ticked(dlg, IDC_LOG_ENABLE));
        EXPECT_FALSE(Enabled(dlg, IDC_DATA_BROWSE));
        TypePort(dlg, "abc");  // refused at closing: the previous port stays
    });
    EXPECT_EQ(StoredSetting("port"), "2345");
    // The only message so far comes from closing with "abc" in the box; the first console closed
    // without one.
    EXPECT_EQ(responder.Texts(), std::vector<std::string>{NumberMessage});
    // Closing accepts any number, even one that a start would refuse, so 20000 is stored. That is
    // how an out-of-range port can be found in the hive at the next start.
    RunConsole([&](CRegSrvDlg& dlg) { TypePort(dlg, "20000"); });
    EXPECT_EQ(StoredSetting("port"), "20000");
}

TEST_F(Console, ClosingWithClientsConnectedWritesNoDisconnectOrStopLine)
{
    unsigned port = FreeOperatorPort();
    StoreSetting("enable log", "true");
    std::vector<int> clients;
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        for (int k = 0; k < 2; ++k)
            clients.push_back(ConnectLoopback(port));
        // Clients are numbered from 0, so C1 is the second one. Waiting for its line makes sure
        // that both connections were accepted before the console closes.
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_strLogText.Find("C1] Connect") >= 0; }));
    });
    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_EQ(log.find("Disconnect"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server stopped."), std::string::npos) << log;
    // The expected ending is 34 characters long, counting the leading blank and the final CR and
    // LF. Comparing the very end shows that nothing was logged after it.
    EXPECT_EQ(log.substr(log.size() - 34), " SRV] Server Application Closed.\r\n");
    // The clients stay connected until the log has been read, so a disconnect line could only have
    // come from the console's own closing.
    for (int fd : clients)
        CloseClient(fd);
}

TEST_F(Console, ARegistrationReachesThePaneTheLogAndTheDataFileInOrder)
{
    unsigned port = FreeOperatorPort();
    StoreSetting("enable log", "true");
    StoreSetting("enable data file", "true");
    RunConsole([&](CRegSrvDlg& dlg) {
        TypePort(dlg, std::to_string(port));
        Click(dlg, IDC_START_STOP);
        int fd = ConnectLoopback(port);
        // The literal is split because b is a hexadecimal digit: written as one string, the escape
        // would take it in and the first byte would no longer be 5.
        SendBytes(fd, "\x05" "bWFyaWUgYXQgZGVzayA0");
        EndSending(fd);
        // The disconnect line is the last of the three, so once it is in the pane the other two
        // can be looked for.
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_strLogText.Find("Disconnect") >= 0; }));
        EXPECT_EQ(AwaitServerClose(fd), Outcome::Acknowledged);
        CloseClient(fd);
        std::string pane = dlg.m_strLogText.GetString();
        size_t connect = pane.find("C0] Connect from 127.0.0.1:");
        // The client's address follows the message with no separator, which is why the 4 runs into
        // 127.0.0.1.
        size_t message = pane.find("C0] marie at desk 4127.0.0.1\r\n");
        size_t disconnect = pane.find("C0] Disconnect from 127.0.0.1:");
        EXPECT_LT(connect, message);
        EXPECT_LT(message, disconnect);
        // A missing text gives npos, the largest size_t, which would satisfy the comparison just
        // above. This check makes sure that the disconnect line was really found.
        EXPECT_NE(disconnect, std::string::npos);
        Settle();
        EXPECT_NE(Shown(dlg, IDC_LOG_VIEW).find("marie at desk 4127.0.0.1"), std::string::npos);
        Click(dlg, IDC_START_STOP);
    });
    // The data file gets the bare record, without the time and client prefix that the pane and the
    // log carry.
    EXPECT_EQ(ReadFileBytes(work.File("tamvikusers.txt")), "marie at desk 4127.0.0.1\r\n");
    std::string log = ReadFileBytes(work.File("log.txt"));
    EXPECT_LT(log.find("C0] Connect"), log.find("C0] marie at desk 4127.0.0.1"));
    EXPECT_LT(log.find("C0] marie at desk 4127.0.0.1"), log.find("C0] Disconnect"));
}

TEST_F(Console, ANumericPortValueCountsAsMissingAndIsReplacedByAStringAtClosing)
{
    {
        // The inner block closes this key before the console opens its own.
        CRegistryKey key(nullptr);
        ASSERT_TRUE(key.CreateKey(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", REG_OPTION_NON_VOLATILE));
        const BYTE number[] = {0x39, 0x05, 0, 0};  // 1337
        ASSERT_EQ(RegSetValueExA(key.m_hKey, "port", 0, REG_DWORD, number, sizeof number), ERROR_SUCCESS);
    }
    // ReadString returns FALSE for a value that is not REG_SZ, so the default applies and 1337 is
    // never used.
    RunConsole([&](CRegSrvDlg& dlg) { EXPECT_EQ(dlg.m_nPort, 1800u); });
    // Had the value stayed a DWORD, ReadString would have left its output alone and this would be
    // "(absent)".
    EXPECT_EQ(StoredSetting("port"), "1800");  // read back as a string value now
}

TEST_F(Console, EveryModalWindowGreysTheConsoleWhileItIsUp)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        Click(dlg, IDC_LOG_BROWSE);  // a file dialog, cancelled
        TypePort(dlg, "abc");
        Click(dlg, IDC_START_STOP);  // a message box
        ASSERT_EQ(responder.fileDialogs.size(), 1u);
        ASSERT_EQ(responder.boxes.size(), 1u);
        // The recorded flag is also false when a question has no owner, so the owner is checked
        // separately; otherwise the comparison below could pass without a greyed console.
        EXPECT_NE(responder.fileDialogs[0].owner, nullptr);
        // One entry for each window in the order shown, the file dialog and then the message box,
        // noted while the question was being asked.
        EXPECT_EQ(responder.ownerEnabledWhileAsked, (std::vector<bool>{false, false}));
        EXPECT_TRUE(IsWindowEnabled(dlg.GetSafeHwnd()));  // and enabled again after
        // Leaves a valid port, so that closing does not bring another message.
        TypePort(dlg, "1800");
    });
}
