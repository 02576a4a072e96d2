/*
 * A question goes to the responder if one is set, else to a Qt dialog if there is a display, else
 * it gets a fixed answer. While a responder or a dialog has it, the owner window is disabled, and
 * enabled again once the answer is there. AnswerEveryBoxUnseen sets a flag that nothing clears and
 * that overrides both responder and display, then closes what is up. Each Qt message box carries
 * its own closing answer as a property for that moment.
 */
#include "platform/system/windows/MessageBoxes.h"

#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/ModalWindows.h"
#include "platform/system/windows/WinUser.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>

namespace {

// Not owned: whoever sets it keeps it alive until it is replaced or set to null.
ModalResponder* responder = nullptr;
// Set once the program is told to stop: nobody is asked any more.
bool unseen = false;
// The button a box up is closed with when the program is told to stop.
constexpr const char* UnseenAnswer = "tamvikUnseenAnswer";

QMessageBox::StandardButton ButtonOfAnswer(int answer)
{
    switch (answer) {
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

int AskQtMessageBox(const MessageBoxQuestion& q)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (q.type & MB_ICONMASK) {
    case MB_ICONSTOP:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (q.type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case MB_YESNOCANCEL:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(icon, FromCodePage(q.caption), FromCodePage(q.text), buttons, WidgetOfWindow(q.owner));
    // Set before the box runs, because AnswerEveryBoxUnseen is called from inside its event loop
    // and has only the widget. For MB_YESNO it holds QMessageBox::Yes, which done() passes back as
    // the result below, so the caller gets IDYES.
    box.setProperty(UnseenAnswer, static_cast<int>(ButtonOfAnswer(DefaultMessageBoxAnswer(q.type))));
    switch (ExecModalFor(&box, WidgetOfWindow(q.owner))) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

FileDialogAnswer AskQtFileDialog(const FileDialogQuestion& q)
{
    QFileDialog dialog(WidgetOfWindow(q.owner), FromCodePage(q.title));
    // FitOnScreen and ExecModalFor size, place and own the widget itself, which a native dialog
    // would not show.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(q.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(q.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!(q.flags & 0x2 /* OFN_OVERWRITEPROMPT */))
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const auto& [description, pattern] : q.filters) {
        QString d = FromCodePage(description);
        // Qt wants the patterns in parentheses with spaces between: "Logs" with "*.txt;*.log"
        // becomes "Logs (*.txt *.log)". A description that already has a parenthesis is taken
        // whole.
        QString p = FromCodePage(pattern).replace(';', ' ');
        filters << (d.contains('(') ? d : d + " (" + p + ")");
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The index counts from 1: 3 picks the third filter, 0 counts as 1, and one past the end
        // falls back to the first.
        dialog.selectNameFilter(filters.value(std::max(q.filterIndex, 1) - 1, filters.first()));
    }
    if (!q.defaultExtension.empty())
        dialog.setDefaultSuffix(FromCodePage(q.defaultExtension));
    if (!q.initialName.empty())
        dialog.selectFile(QFile::decodeName(q.initialName.c_str()));
    FitOnScreen(&dialog, WidgetOfWindow(q.owner));
    if (ExecModalFor(&dialog, WidgetOfWindow(q.owner)) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {false, {}};
    // A file name is the file system's bytes.
    QByteArray name = QFile::encodeName(dialog.selectedFiles().first());
    return {true, std::string(name.constData(), static_cast<size_t>(name.size()))};
}

} // namespace

void SetModalResponder(ModalResponder* r)
{
    responder = r;
}

bool HasDisplay()
{
    // Qt's platform plugin is chosen once, when the application starts.
    static const bool hasDisplay = [] {
        // The first call settles the answer for good, so it must come after the application object
        // exists; until then the platform name is empty.
        QString platform = QGuiApplication::platformName();
        return !platform.isEmpty() && platform != "offscreen" && platform != "minimal";
    }();
    return hasDisplay;
}

bool MessageBoxesAreShown()
{
    return responder || HasDisplay();
}

int DefaultMessageBoxAnswer(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    default:
        return IDOK;
    }
}

namespace {
// Every modal window greys its owner while it is up, as the About box does.
class OwnerDisabled {
public:
    // An owner that is already disabled is not remembered, so a box opened over another leaves the
    // enabling to the one that disabled it.
    explicit OwnerDisabled(HWND owner) : m_owner(owner && IsWindowEnabled(owner) ? owner : nullptr)
    {
        if (m_owner)
            EnableWindow(m_owner, FALSE);
    }
    ~OwnerDisabled()
    {
        // The owner may have been destroyed while the question was up.
        if (m_owner && IsWindow(m_owner))
            EnableWindow(m_owner, TRUE);
    }
    OwnerDisabled(const OwnerDisabled&) = delete;
    OwnerDisabled& operator=(const OwnerDisabled&) = delete;

private:
    HWND m_owner;
};
} // namespace

int AskMessageBox(const MessageBoxQuestion& question)
{
    if (responder && !unseen) {
        OwnerDisabled greyed(question.owner);
        return responder->AnswerMessageBox(question);
    }
    if (!HasDisplay() || unseen) {
        // Nobody could press a button: say it where an operator will read it.
        std::fprintf(stderr, "%s: %s\n", question.caption.c_str(), question.text.c_str());
        std::fflush(stderr);
        return DefaultMessageBoxAnswer(question.type);
    }
    OwnerDisabled greyed(question.owner);
    return AskQtMessageBox(question);
}

FileDialogAnswer AskFileDialog(const FileDialogQuestion& question)
{
    // There is no default file name to give, so a question nobody can answer counts as cancelled.
    if ((!responder && !HasDisplay()) || unseen)
        return {false, {}};
    OwnerDisabled greyed(question.owner);
    if (responder)
        return responder->AnswerFileDialog(question);
    return AskQtFileDialog(question);
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    return AskMessageBox({hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType});
}

void AnswerEveryBoxUnseen(HWND mainWindow)
{
    // Set before anything closes, so that a question raised by the closing is answered at once.
    unseen = true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        // Closing only ends each box's event loop; its caller goes on with the answer once control
        // is back there.
        if (auto* box = qobject_cast<QMessageBox*>(window))
            box->done(box->property(UnseenAnswer).toInt());
        else if (auto* dialog = qobject_cast<QFileDialog*>(window))
            dialog->reject();
    }
    // The About box and every other dialog run as a modal one: cancelled, as their
    // close button would.
    for (auto& [window, dialog] : Dialogs())
        if (window != mainWindow && dialog->modalLoop)
            EndModalLoop(window, IDCANCEL);
}
