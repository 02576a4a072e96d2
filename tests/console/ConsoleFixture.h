#pragma once
// Runs the real console modally on the offscreen platform, under the program's own
// application object, with a real hive and real files in temporary directories,
// scripted answers for message boxes and file dialogs, and the test's steps run
// inside the console's own modal loop.
#include "console/CRegSrvDlg.h"
#include "platform/framework/CWinApp.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/Icons.h"
#include "platform/system/windows/ModalWindows.h"
#include "platform/system/shell/ShellTray.h"
#include "res/resource.h"

#include "tests/support/LoopbackClient.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RegistryDir.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QMessageBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ScriptedResponder : ModalResponder {
    std::vector<MessageBoxQuestion> boxes;
    std::vector<FileDialogQuestion> fileDialogs;
    std::deque<FileDialogAnswer> fileAnswers;  // cancelled when none is left
    std::function<void()> whileBoxIsShown;
    std::vector<bool> ownerEnabledWhileAsked;  // for every box and file dialog, in order

    int AnswerMessageBox(const MessageBoxQuestion& question) override
    {
        ownerEnabledWhileAsked.push_back(question.owner && IsWindowEnabled(question.owner));
        boxes.push_back(question);
        if (whileBoxIsShown)
            whileBoxIsShown();
        return DefaultMessageBoxAnswer(question.type);
    }
    FileDialogAnswer AnswerFileDialog(const FileDialogQuestion& question) override
    {
        ownerEnabledWhileAsked.push_back(question.owner && IsWindowEnabled(question.owner));
        fileDialogs.push_back(question);
        if (fileAnswers.empty())
            return {false, {}};
        FileDialogAnswer answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& b : boxes)
            texts.push_back(b.text);
        return texts;
    }
};

class Console : public testing::Test {
public:
    // Lets the layer bring its widgets up to date.
    static void Settle()
    {
        for (int k = 0; k < 3; ++k)
            QCoreApplication::processEvents();
    }
    // The shown top-level window with that title, if any.
    static QWidget* ShownTopLevel(const QString& title)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == title && w->isVisible())
                return w;
        return nullptr;
    }
    // The program's message box on screen, if one is.
    static QMessageBox* ShownMessageBox()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        return nullptr;
    }
    // Chooses About in the console's system menu and acts on the box while it is up.
    // False when no About box came.
    static bool WithAboutBox(CRegSrvDlg& dlg, const std::function<void(QWidget* about)>& act)
    {
        auto seen = std::make_shared<bool>(false);
        QTimer::singleShot(0, [seen, act] {
            if (QWidget* about = ShownTopLevel("About TamvikRegSrv")) {
                *seen = true;
                act(about);
            }
        });
        SendMessageA(dlg.GetSafeHwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        Settle();
        return *seen;
    }

protected:
    void SetUp() override
    {
        SetModalResponder(&responder);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDirectory = cwd;
        ASSERT_EQ(chdir(work.Path().c_str()), 0);
    }
    void TearDown() override
    {
        LeaveTheServerStopped();
        SetModalResponder(nullptr);
        chdir(previousDirectory.c_str());
    }

    // The running flag is process-wide, as in the program, where one console lives per
    // process; a console closed while its server ran leaves it set. The next test must
    // find it clear: one Start (or, with the flag set, Stop) on a fresh console, and a
    // Stop if that started the server, leave it clear either way.
    void LeaveTheServerStopped()
    {
        for (const char* value : {"enable log", "enable data file", "autostart"})
            StoreSetting(value, "false");
        StoreSetting("port", std::to_string(FreeOperatorPort()).c_str());
        RunConsole([](CRegSrvDlg& dlg) {
            Click(dlg, IDC_START_STOP);
            if (dlg.m_listener.m_bOpen)
                Click(dlg, IDC_START_STOP);
        });
    }

    // Runs the console; steps run once it is up. A console still open afterwards is
    // closed with its Exit button.
    INT_PTR RunConsole(const std::function<void(CRegSrvDlg&)>& steps)
    {
        CRegSrvDlg dlg;
        AfxGetApp()->m_pMainWnd = &dlg;
        QTimer::singleShot(0, [&] {
            Settle();
            steps(dlg);
            if (IsWindow(dlg.GetSafeHwnd()) && IsWindowVisible(dlg.GetSafeHwnd()))
                Click(dlg, IDC_EXIT);
        });
        INT_PTR result = dlg.DoModal();
        AfxGetApp()->m_pMainWnd = nullptr;
        return result;
    }

    static QWidget* Widget(CRegSrvDlg& dlg, int id) { return WidgetOfWindow(::GetDlgItem(dlg.GetSafeHwnd(), id)); }

    static void Click(CRegSrvDlg& dlg, int id)
    {
        QTest::mouseClick(Widget(dlg, id), Qt::LeftButton);
        Settle();
    }

    static void TypePort(CRegSrvDlg& dlg, const std::string& text)
    {
        auto* edit = qobject_cast<QLineEdit*>(Widget(dlg, IDC_PORT));
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(text));
        Settle();
    }

    // What the control holds, and what its widget shows.
    static std::string Text(CRegSrvDlg& dlg, int id)
    {
        char text[8192] = {};
        GetWindowTextA(::GetDlgItem(dlg.GetSafeHwnd(), id), text, sizeof text);
        return text;
    }
    // Widgets are refreshed at most every few tens of milliseconds: wait for it.
    static void AwaitRefresh() { PumpFor(60); }
    static std::string Shown(CRegSrvDlg& dlg, int id)
    {
        AwaitRefresh();
        QWidget* w = Widget(dlg, id);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text().toStdString();
        if (auto* pane = qobject_cast<QPlainTextEdit*>(w))
            return pane->toPlainText().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            return button->text().toStdString();
        return {};
    }
    static bool Ticked(CRegSrvDlg& dlg, int id)
    {
        AwaitRefresh();
        return qobject_cast<QCheckBox*>(Widget(dlg, id))->isChecked();
    }
    static bool Enabled(CRegSrvDlg& dlg, int id) { return IsWindowEnabled(::GetDlgItem(dlg.GetSafeHwnd(), id)); }

    // Sends a line over the real channel, as a socket of the console does.
    static void Post(CRegSrvDlg& dlg, const std::string& line, bool data = false)
    {
        CServerSocket sender;
        sender.SetOwner(&dlg);
        sender.PostLine(line.c_str(), data);
    }

    // Another program listening on the port, until holder is closed or destroyed.
    static void HoldPort(CAsyncSocket& holder, unsigned port)
    {
        ASSERT_TRUE(holder.Create(port));
        ListenAndNotify(holder.m_hSocket, 5);
    }

    // Stores a settings value in the hive, as an operator's edit would.
    static void StoreSetting(const char* name, const char* text)
    {
        CRegistryKey key(nullptr);
        key.CreateKey(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv", REG_OPTION_NON_VOLATILE);
        key.WriteString(name, text);
    }
    static std::string StoredSetting(const char* name)
    {
        CRegistryKey key(nullptr);
        CString text = "(absent)";
        key.OpenKey(HKEY_LOCAL_MACHINE, "Software\\TamvikRegSrv");
        key.ReadString(name, text);
        return text.GetString();
    }

    RegistryDir registry;
    TempDir work;
    std::string previousDirectory;
    ScriptedResponder responder;
};

// The console with a system tray present, whatever the machine running the tests has.
class ConsoleWithTray : public Console {
protected:
    void SetUp() override
    {
        Console::SetUp();
        SetTrayAvailableForTesting(true);
    }
    void TearDown() override
    {
        SetTrayAvailableForTesting(std::nullopt);
        Console::TearDown();
    }
};
