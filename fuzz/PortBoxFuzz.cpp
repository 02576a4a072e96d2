// The console's port box on any text: a refused text gives exactly one message; one
// that is not a number leaves the member as it was, and a number out of range is
// taken in before its check fails, as the exchange does; an accepted text, shown
// back and read again, gives the same value.
#include "platform/framework/CDialog.h"
#include "platform/framework/DataExchange.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/windows/WinUser.h"
#include "res/Resources.h"
#include "res/resource.h"

#include "platform/system/ProcessState.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct CountingResponder : ModalResponder {
    int boxes = 0;
    int AnswerMessageBox(const MessageBoxQuestion& q) override
    {
        ++boxes;
        return DefaultMessageBoxAnswer(q.type);
    }
    FileDialogAnswer AnswerFileDialog(const FileDialogQuestion&) override { return {false, {}}; }
};

// The console's port box and its exchange, alone.
class PortBox : public CDialog {
public:
    PortBox(std::string text, CountingResponder& responder)
        : CDialog(IDD_REGSRV_DIALOG), m_text(std::move(text)), m_responder(responder)
    {
    }
    UINT m_nPort = 1800;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, IDC_PORT, m_nPort);
        DDV_MinMaxUInt(pDX, m_nPort, 1, 10000);
    }
    BOOL OnInitDialog() override
    {
        SetWindowTextA(::GetDlgItem(m_hWnd, IDC_PORT), m_text.c_str());
        m_responder.boxes = 0;
        BOOL accepted = UpdateData(TRUE);
        bool outOfRange = m_nPort < 1 || m_nPort > 10000;
        if (!accepted && (m_responder.boxes != 1 || (m_nPort != 1800 && !outOfRange)))
            std::abort();  // one message per refusal; the member unchanged or the refused number
        if (accepted) {
            UINT value = m_nPort;
            if (m_responder.boxes != 0 || value < 1 || value > 10000)
                std::abort();
            UpdateData(FALSE);
            if (!UpdateData(TRUE) || m_nPort != value)
                std::abort();  // shown back and read again: the same value
        }
        EndDialog(IDOK);
        return FALSE;
    }

private:
    std::string m_text;
    CountingResponder& m_responder;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static ProcessState processState;  // made before the Qt application, gone after it
    static QApplication application(*argc, *argv);
    RegisterProgramResources();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    std::string text(reinterpret_cast<const char*>(data), length);
    text = text.substr(0, text.find('\0'));  // what a window text can hold
    static CountingResponder responder;
    SetModalResponder(&responder);
    PortBox box(text, responder);
    if (box.DoModal() != IDOK)
        std::abort();  // the dialog could not be made
    // What Qt left for the loop to delete goes now, as a turn of the loop would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
