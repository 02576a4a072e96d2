/*
 * Maps handles to dialogs and controls, and answers the messages sent to a control. A message
 * reads or changes the state stored in the Control, so a value just set can be read back before
 * any widget shows it; a change marks the control dirty and leaves the widget to a later Flush.
 * The tables belong to the process state, which FindDialog and FindControl check for first, while
 * Dialogs and Controls require it.
 */
#include "platform/system/windows/DialogModel.h"

#include "platform/system/ProcessState.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// Off when nobody can see a window (StopRenderingWindows).
bool rendering = true;
} // namespace

bool WindowsAreRendered()
{
    return rendering;
}

void StopRenderingWindows()
{
    // Nothing here turns it on again. From now on Seen is false, so dialogs neither schedule nor
    // run a refresh; a direct Control::Flush still reaches its widget.
    rendering = false;
}

// Every dialog and control by its handle.
class DialogTables {
public:
    // Both maps hold plain pointers: removing an entry deletes no dialog or control.
    std::unordered_map<HWND, DialogWindow*> dialogs;
    std::unordered_map<HWND, Control*> controls;
};

OwnedPart<DialogTables> MakeDialogTables()
{
    return OwnedPart<DialogTables>(new DialogTables);
}

void PartDeleter::operator()(DialogTables* part) const
{
    delete part;
}

std::unordered_map<HWND, DialogWindow*>& Dialogs()
{
    return ProcessState::Required().Dialogs().dialogs;
}

std::unordered_map<HWND, Control*>& Controls()
{
    return ProcessState::Required().Dialogs().controls;
}

DialogWindow* FindDialog(HWND hWnd)
{
    if (!ProcessState::Current())
        return nullptr;  // after the process state is gone no window is left
    auto it = Dialogs().find(hWnd);
    return it == Dialogs().end() ? nullptr : it->second;
}

Control* FindControl(HWND hWnd)
{
    if (!ProcessState::Current())
        return nullptr;
    auto it = Controls().find(hWnd);
    return it == Controls().end() ? nullptr : it->second;
}

// The text of a control: "&x" shows x underlined, "&&" one ampersand.
QString ShownText(const std::string& text, bool prefix)
{
    QString shown = FromCodePage(text);
    if (!prefix)
        return shown;
    QString out;
    for (qsizetype k = 0; k < shown.size(); ++k) {
        // An ampersand is dropped and the character after it kept unread, so "&Save" gives "Save"
        // and "A&&B" gives "A&B". One at the very end has nothing to mark and stays.
        if (shown[k] == '&' && k + 1 < shown.size()) {
            out += shown[++k];
            continue;
        }
        out += shown[k];
    }
    return out;
}

void Control::Changed()
{
    // The mark outlasts a ScheduleFlush that does nothing because the window is unseen, so the
    // next DialogWindow::Flush that finds it seen still updates this control.
    dirty = true;
    dialog->ScheduleFlush();
}

void Control::Flush()
{
    dirty = false;
    if (!widget)
        return;
    widget->setEnabled(enabled);
    widget->setVisible(visible);
    QString shown = FromCodePage(text);
    switch (kind) {
    case ControlKind::Edit:
        // Compared first because setText moves the cursor to the end and drops the selection, even
        // when the text is the same.
        if (auto* edit = static_cast<QLineEdit*>(widget.data()); edit->text() != shown)
            edit->setText(shown);
        break;
    case ControlKind::MultiLineEdit:
        if (auto* edit = static_cast<QPlainTextEdit*>(widget.data()); edit->toPlainText() != shown)
            edit->setPlainText(shown);
        break;
    case ControlKind::CheckBox:
        static_cast<QCheckBox*>(widget.data())->setChecked(check == BST_CHECKED);
        // Qt reads the ampersand of a button's text as its mnemonic, so the text goes in unchanged
        // here.
        static_cast<QCheckBox*>(widget.data())->setText(FromCodePage(text));
        break;
    case ControlKind::PushButton:
        static_cast<QPushButton*>(widget.data())->setText(FromCodePage(text));
        break;
    case ControlKind::Label:
        static_cast<QLabel*>(widget.data())->setText(ShownText(text, !(style & SS_NOPREFIX)));
        break;
    case ControlKind::GroupBox:
        static_cast<QGroupBox*>(widget.data())->setTitle(ShownText(text, true));
        break;
    case ControlKind::Icon:
        break;
    }
}

LRESULT Control::ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT:
        text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        Changed();
        return TRUE;
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(text.size());
    case WM_GETTEXT: {
        if (wParam == 0)
            return 0;
        // wParam counts the terminating null too: "Hello" with a size of 4 copies "Hel", ends it
        // and returns 3. A size of 0 has returned above, since subtracting 1 would wrap round.
        size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case BM_GETCHECK:
        return check;
    case BM_SETCHECK:
        check = static_cast<int>(wParam);
        Changed();
        return 0;
    case EM_SETSEL:
        if (auto* edit = qobject_cast<QLineEdit*>(widget.data())) {
            Flush();  // select in the text the control holds now
            if (static_cast<int>(lParam) == -1)
                edit->selectAll();
            else
                edit->setSelection(static_cast<int>(wParam), static_cast<int>(lParam - static_cast<LPARAM>(wParam)));
        }
        return 0;
    default:
        return 0;
    }
}

QWidget* WidgetOfWindow(HWND hWnd)
{
    if (DialogWindow* dialog = FindDialog(hWnd))
        return dialog->widget.get();
    if (Control* control = FindControl(hWnd))
        return control->widget;
    return nullptr;
}

HWND WindowOfWidget(const QWidget* widget)
{
    // Without this check a null would match the first control whose widget is already destroyed,
    // since its QPointer is null as well.
    if (!widget)
        return nullptr;
    for (auto& [hwnd, control] : Controls())
        if (control->widget == widget)
            return hwnd;
    for (auto& [hwnd, dialog] : Dialogs())
        if (dialog->widget.get() == widget)
            return hwnd;
    return nullptr;
}

