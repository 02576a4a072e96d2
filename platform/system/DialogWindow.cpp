// Dialog windows and their controls on Qt widgets. Each control keeps its state
// (text, check, enabled, visible) here and answers from it at once; the widgets
// are brought up to date when the loop is idle, and not at all while nobody can
// see the window, so a refresh per event line costs almost nothing.
#include "platform/system/DialogTemplate.h"
#include "platform/system/Icons.h"
#include "platform/system/QtWindows.h"
#include "platform/system/WinUser.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QIcon>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QDialog>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

class DialogWindow;

enum class ControlKind { Edit, MultiLineEdit, PushButton, CheckBox, GroupBox, Label, Icon };

// The state of one control, which messages read and write directly. The widget is only its
// picture: Changed marks it stale and Flush copies the state over. User input travels the other
// way through the Qt signals that MakeControl connects.
class Control final : public WindowReceiver {
public:
    HWND hwnd = nullptr;
    DialogWindow* dialog = nullptr;
    int id = 0;
    ControlKind kind = ControlKind::Label;
    DWORD style = 0;
    std::string text;
    int check = 0;
    bool enabled = true;
    bool visible = true;
    // Owned by its Qt parent, the dialog's widget; the QPointer turns null if that widget goes
    // first.
    QPointer<QWidget> widget;
    bool dirty = false;

    LRESULT ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Changed();
    void Flush();
};

// Turns the Qt events of a dialog's top-level widget into window messages. It is also the event
// filter of the controls, which lets it see their key presses before they do.
class DialogWidget : public QWidget {
public:
    explicit DialogWidget(DialogWindow* window) : m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool HandleDialogKey(QKeyEvent* event);
    // Not owned: the DialogWindow owns this widget.
    DialogWindow* m_window;
};

struct MenuItem {
    UINT flags;
    UINT_PTR id;
    std::string text;
};

// Off when nobody can see a window (StopRenderingWindows).
bool rendering = true;

// Everything behind one dialog handle. Created by CreateDialogIndirectA and deleted by
// DestroyWindow; in between the Dialogs map finds it by handle.
class DialogWindow {
public:
    HWND hwnd = nullptr;
    bool minimizeBox = false;
    std::vector<MenuItem> appendedMenu;
    QPainter* painter = nullptr;  // while WM_PAINT is being handled
    std::unique_ptr<DialogWidget> widget;
    // Held by pointer so that a control's address stays fixed: the Controls map and the signal
    // handlers keep that address.
    std::vector<std::unique_ptr<Control>> controls;
    bool flushScheduled = false;
    QElapsedTimer lastFlush;
    bool minimized = false;  // as the window's last WM_SIZE said
    // The innermost loop RunModalLoop is running for this dialog, or null. It lives on that
    // function's stack.
    QEventLoop* modalLoop = nullptr;
    int modalResult = 0;

    // At most one refresh per RefreshIntervalMs: faster than anyone reads, and
    // never what limits how many lines a second the window takes.
    static constexpr qint64 RefreshIntervalMs = 40;

    bool Seen() const { return rendering && widget->isVisible() && !minimized; }

    // Both ShowWindow and the widget's changeEvent report here, so a state already known is
    // ignored and WM_SIZE goes out once for each real change.
    void SetMinimized(bool now)
    {
        if (now == minimized)
            return;
        // Set before the message goes out, so that a WM_SIZE handler asking IsIconic gets the new
        // state.
        minimized = now;
        QSize size = now ? QSize(0, 0) : widget->size();
        SendMessageA(hwnd, WM_SIZE, now ? SIZE_MINIMIZED : SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(size.width()), static_cast<WORD>(size.height())));
        // Changes made while minimized were not scheduled, so they are caught up here.
        if (!now)
            Flush();
    }

    void ScheduleFlush()
    {
        if (flushScheduled || !Seen())
            return;  // a window nobody sees is brought up to date when it is shown
        flushScheduled = true;
        // With the last refresh 15 ms ago the wait is 25 ms; after 60 ms, or before any refresh,
        // it is 0. Even a wait of 0 goes through the event loop, so all the changes one handler
        // makes end up in a single refresh.
        qint64 wait = lastFlush.isValid() ? std::max<qint64>(0, RefreshIntervalMs - lastFlush.elapsed()) : 0;
        // The widget is the timer's context: when the dialog is deleted the pending call is
        // dropped with it, and the lambda does not run on a deleted object.
        QTimer::singleShot(static_cast<int>(wait), widget.get(), [this] { Flush(); });
    }
    void Flush()
    {
        // Cleared before the visibility check. Were it left set when the window was hidden in the
        // meantime, no later change could schedule a refresh again.
        flushScheduled = false;
        if (!Seen())
            return;
        lastFlush.start();
        for (auto& c : controls)
            if (c->dirty)
                c->Flush();
    }
    // Returns the first match in template order, so of several controls sharing an id only the
    // first can be reached this way.
    Control* FindControl(int id) const
    {
        for (auto& c : controls)
            if (c->id == id)
                return c.get();
        return nullptr;
    }
    // Sends WM_COMMAND as a control or the keyboard would: the id in the low word and the
    // notification code in the high one. Keyboard commands pass code 0 and no control.
    void Command(int id, WORD code, HWND control)
    {
        SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
    }
};

// Holds pointers without owning them. DestroyWindow erases the entry before it deletes the dialog,
// so a failed lookup is how other code learns that a dialog is gone.
std::unordered_map<HWND, DialogWindow*>& Dialogs()
{
    static std::unordered_map<HWND, DialogWindow*> dialogs;
    return dialogs;
}

std::unordered_map<HWND, Control*>& Controls()
{
    static std::unordered_map<HWND, Control*> controls;
    return controls;
}

DialogWindow* FindDialog(HWND hWnd)
{
    auto it = Dialogs().find(hWnd);
    return it == Dialogs().end() ? nullptr : it->second;
}

Control* FindControl(HWND hWnd)
{
    auto it = Controls().find(hWnd);
    return it == Controls().end() ? nullptr : it->second;
}

// The text of a control: "&x" shows x underlined, "&&" one ampersand.
QString ShownText(const std::string& text, bool prefix)
{
    QString shown = FromCodePage(text);
    if (!prefix)
        return shown;
    // "&Open" becomes "Open" and "R&&D" becomes "R&D"; an ampersand at the very end has nothing
    // after it and stays.
    QString out;
    for (qsizetype k = 0; k < shown.size(); ++k) {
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
    dirty = true;
    dialog->ScheduleFlush();
}

// Copies the held state to the widget. The casts rely on kind matching the widget class that
// MakeControl created, so a new kind needs a branch in both places.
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
        // Text that is already equal is not set again, because setting it would move the user's
        // cursor and drop the selection.
        if (auto* edit = static_cast<QLineEdit*>(widget.data()); edit->text() != shown)
            edit->setText(shown);
        break;
    case ControlKind::MultiLineEdit:
        if (auto* edit = static_cast<QPlainTextEdit*>(widget.data()); edit->toPlainText() != shown)
            edit->setPlainText(shown);
        break;
    case ControlKind::CheckBox:
        // setChecked does not emit clicked, the signal MakeControl listens to, so a check set by
        // the program sends no BN_CLICKED to the dialog.
        static_cast<QCheckBox*>(widget.data())->setChecked(check == BST_CHECKED);
        static_cast<QCheckBox*>(widget.data())->setText(FromCodePage(text));
        break;
    case ControlKind::PushButton:
        // Goes over with its ampersands, since Qt buttons read the mnemonic themselves. A label
        // does not, which is why the next case uses ShownText.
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

// Answers the text, check and selection messages from the held state, so a value just set can be
// read back before the widget has been refreshed. Other messages return 0.
LRESULT Control::ReceiveMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT:
        // A null pointer empties the text.
        text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        Changed();
        return TRUE;
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(text.size());
    case WM_GETTEXT: {
        if (wParam == 0)
            return 0;
        // wParam is the buffer size with the terminator included: "Hello" read into 5 bytes gives
        // "Hell" and returns 4. A size of 0 was turned away above, as the subtraction would wrap
        // around.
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
            // An end of -1 selects everything. Otherwise Qt wants a length where the message
            // carries an end: 2 to 5 becomes start 2, length 3.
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

// Returns true when the key was used up. It runs from the event filter for a key pressed in a
// control, and from keyPressEvent for one that reaches the dialog's widget itself.
bool DialogWidget::HandleDialogKey(QKeyEvent* event)
{
    // A key held down repeats; only its first press acts, as a click would once.
    bool dialogKey = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
                     event->key() == Qt::Key_Enter || event->key() == Qt::Key_F1;
    if (dialogKey && event->isAutoRepeat())
        return true;
    switch (event->key()) {
    case Qt::Key_Escape:
        m_window->Command(IDCANCEL, 0, nullptr);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Enter clicks the focused push button; otherwise it is the dialog's OK.
        HWND focused = WindowOfWidget(QApplication::focusWidget());
        Control* control = FindControl(focused);
        // The button must belong to this dialog, since the focus is looked up across the whole
        // application. click() then takes the same path as the mouse and does nothing on a
        // disabled button.
        if (control && control->dialog == m_window && control->kind == ControlKind::PushButton)
            static_cast<QPushButton*>(control->widget.data())->click();
        else
            m_window->Command(IDOK, 0, nullptr);
        return true;
    }
    case Qt::Key_F1:
        m_window->Command(0xE146 /* ID_HELP */, 0, nullptr);
        return true;
    default:
        return false;
    }
}

// Because the filter runs before the control, Enter in a multi-line edit also becomes the dialog's
// OK and inserts no line break.
bool DialogWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && HandleDialogKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void DialogWidget::keyPressEvent(QKeyEvent* event)
{
    if (!HandleDialogKey(event))
        QWidget::keyPressEvent(event);
}

void DialogWidget::closeEvent(QCloseEvent* event)
{
    // The caption's close button and Alt+F4 are the system menu's Close.
    event->ignore();
    // The event was ignored, so Qt leaves the window up. The message decides: DefWindowProcA turns
    // SC_CLOSE into WM_CLOSE and that into IDCANCEL, and a handler can step in at each stage.
    SendMessageA(m_window->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Stands in for the system menu: the standard entries first, then what AppendMenuA added. The
// choice comes back as WM_SYSCOMMAND with the entry's id.
void DialogWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu;
    std::vector<std::pair<QAction*, UINT_PTR>> commands;
    if (m_window->minimizeBox)
        commands.emplace_back(menu.addAction("Minimize"), SC_MINIMIZE);
    commands.emplace_back(menu.addAction("Close"), SC_CLOSE);
    for (const MenuItem& item : m_window->appendedMenu) {
        if (item.flags & MF_SEPARATOR)
            menu.addSeparator();
        else
            commands.emplace_back(menu.addAction(ShownText(item.text, true)), item.id);
    }
    // Null when the menu was dismissed, which matches no entry, so nothing is sent.
    QAction* chosen = menu.exec(event->globalPos());
    // Copied so that the loop no longer reads m_window, which the command may delete.
    HWND hwnd = m_window->hwnd;
    for (auto& [action, id] : commands)
        if (action == chosen)
            SendMessageA(hwnd, WM_SYSCOMMAND, id, 0);
}

void DialogWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    // Lent to BeginPaint for the length of the WM_PAINT send only. It is taken back below because
    // the painter ends with this function.
    m_window->painter = &painter;
    SendMessageA(m_window->hwnd, WM_PAINT, 0, 0);
    m_window->painter = nullptr;
}

void DialogWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Activating a window whose modal window is up activates that one instead: focus
    // and keys go where the user must answer.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && ModalWindowOf(this))
        QTimer::singleShot(0, this, [this] { BringUpModalWindows(this); });
    // A hidden window's state is the program's: a window manager letting go of a
    // withdrawn window reports it as normal, which it is not.
    if (event->type() == QEvent::WindowStateChange && isVisible())
        m_window->SetMinimized(isMinimized());
}

void DialogWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Changes made while the window was hidden marked their controls dirty but scheduled nothing;
    // this is where they reach the widgets.
    m_window->Flush();
}

// Dialog units to pixels with the base units of the dialog's font.
struct BaseUnits {
    int x;
    int y;
    // A horizontal unit is a quarter of the average character width, rounded to the nearest pixel:
    // with x = 7, 50 units give (350 + 2) / 4 = 88.
    int ToX(int units) const { return (units * x + 2) / 4; }
    // A vertical unit is an eighth of the font height: with y = 15, 14 units give (210 + 4) / 8 =
    // 26.
    int ToY(int units) const { return (units * y + 4) / 8; }
};

BaseUnits BaseUnitsOf(const QFont& font)
{
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average width of the 52 letters, rounded: 364 pixels give 14 per pair and (14 + 1) / 2 =
    // 7, while 390 give 15 and so 8.
    return {(width / 26 + 1) / 2, metrics.height()};
}

// A template names control classes in any case.
std::string ClassNameOf(const DialogItemTemplate& item)
{
    // A missing class becomes an empty name, which MakeControl turns into a label.
    std::string className = item.className ? item.className : "";
    std::transform(className.begin(), className.end(), className.begin(), ::toupper);
    return className;
}

// The room a label or check box needs beyond its text.
int TextExtra(const DialogItemTemplate& item, const QWidget& dialog)
{
    std::string className = ClassNameOf(item);
    if (className == "STATIC" && (item.style & 0x0F) <= 2)  // left, centred, right text
        return 0;
    if (className == "BUTTON" && (item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        return dialog.style()->pixelMetric(QStyle::PM_IndicatorWidth) +
               dialog.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 2;
    return -1;  // not a text that must fit in one line
}

// The font of this desktop is seldom as narrow as the template's: where a label or
// check box text would be cut, the horizontal unit grows until the widest one fits.
BaseUnits FittingTexts(BaseUnits units, const DialogTemplate& dialogTemplate, const QWidget& dialog)
{
    QFontMetrics metrics(dialog.font());
    double scale = 1.0;
    for (const DialogItemTemplate& item : dialogTemplate.items) {
        int extra = TextExtra(item, dialog);
        // Passes over controls whose text need not fit on one line, those without text, and those
        // whose width comes to 0 pixels, by which the scale below would divide.
        if (extra < 0 || !item.text || !*item.text || units.ToX(item.cx) <= 0)
            continue;
        int needed = metrics.horizontalAdvance(ShownText(item.text, true)) + extra;
        scale = std::max(scale, static_cast<double>(needed) / units.ToX(item.cx));
    }
    // With x = 7, a label 40 units wide has 70 pixels. If its text needs 84, the scale is 1.2 and
    // x becomes 9, rounded up from 8.4. The whole dialog widens by the same unit, so the controls
    // keep their places relative to one another.
    if (scale > 1.0)
        units.x = static_cast<int>(std::ceil(units.x * scale));
    return units;
}

// Builds the state first, then the widget its class and style call for, then connects the two and
// registers the handle. The caller must store the result in the dialog's list, since the Controls
// map and the signal handlers point into it.
std::unique_ptr<Control> MakeControl(const DialogItemTemplate& item, DialogWindow* dialog, const BaseUnits& units)
{
    auto control = std::make_unique<Control>();
    control->dialog = dialog;
    control->id = item.id;
    control->style = item.style;
    control->text = item.text ? item.text : "";
    control->enabled = !(item.style & WS_DISABLED);
    control->visible = item.style & WS_VISIBLE;
    QWidget* parent = dialog->widget.get();
    std::string className = ClassNameOf(item);
    // A plain pointer for the signal handlers. It stays right when the unique_ptr is moved out to
    // the caller.
    Control* c = control.get();

    QWidget* widget = nullptr;
    if (className == "EDIT" && (item.style & ES_MULTILINE)) {
        auto* edit = new QPlainTextEdit(parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setReadOnly(item.style & ES_READONLY);
        edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        if (!(item.style & WS_BORDER))
            edit->setFrameShape(QFrame::NoFrame);
        // textChanged also fires when the program sets the text. A read-only edit is left out, so
        // its held text stays exactly what the program gave it.
        QObject::connect(edit, &QPlainTextEdit::textChanged, [c, edit] {
            if (!edit->isReadOnly())
                c->text = ToCodePage(edit->toPlainText());
        });
        control->kind = ControlKind::MultiLineEdit;
        widget = edit;
    } else if (className == "EDIT") {
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly(item.style & ES_READONLY);
        edit->setFrame(item.style & WS_BORDER);
        // The template sizes a borderless edit taller than its text and counts on the
        // text starting at its top, level with the label beside it; centred, it sat lower.
        if (!(item.style & WS_BORDER))
            edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (item.style & ES_READONLY)
            edit->setStyleSheet("QLineEdit { background: transparent; }");
        // textEdited fires for the user's typing only, not for the setText in Flush. The control
        // is not marked dirty, as the widget already shows the text.
        QObject::connect(edit, &QLineEdit::textEdited, [c](const QString& typed) {
            c->text = ToCodePage(typed);
        });
        control->kind = ControlKind::Edit;
        widget = edit;
    } else if (className == "BUTTON" && (item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        auto* box = new QCheckBox(parent);
        // Qt has ticked it already; the control's state follows, then the owner hears of it.
        QObject::connect(box, &QCheckBox::clicked, [c](bool checked) {
            c->check = checked ? BST_CHECKED : BST_UNCHECKED;
            c->dialog->Command(c->id, BN_CLICKED, c->hwnd);
        });
        control->kind = ControlKind::CheckBox;
        widget = box;
    } else if (className == "BUTTON" && (item.style & BS_TYPEMASK) == BS_GROUPBOX) {
        widget = new QGroupBox(parent);
        control->kind = ControlKind::GroupBox;
    } else if (className == "BUTTON") {
        auto* button = new QPushButton(parent);
        // Leaves Enter to HandleDialogKey, which decides between the focused button and OK.
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, [c] { c->dialog->Command(c->id, BN_CLICKED, c->hwnd); });
        control->kind = ControlKind::PushButton;
        widget = button;
    } else if (className == "STATIC" && (item.style & SS_TYPEMASK) == SS_ICON) {
        auto* label = new QLabel(parent);
        // For an icon the template's text is the number of the icon, in decimal digits.
        label->setPixmap(IconPixmap(static_cast<UINT>(std::atoi(control->text.c_str())), 32));
        control->kind = ControlKind::Icon;
        widget = label;
    } else {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        control->kind = ControlKind::Label;
        widget = label;
    }

    widget->setGeometry(units.ToX(item.x), units.ToY(item.y), units.ToX(item.cx), units.ToY(item.cy));
    bool focusable = control->kind != ControlKind::Label && control->kind != ControlKind::GroupBox &&
                     control->kind != ControlKind::Icon;
    // A control with WS_TABSTOP takes the focus by Tab or click, one without it by click only, and
    // labels, group boxes and icons not at all.
    widget->setFocusPolicy(!focusable ? Qt::NoFocus : (item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    // Put beneath its siblings; otherwise a group box that comes later in the template would lie
    // over the controls it frames and take their clicks.
    if (control->kind == ControlKind::GroupBox)
        widget->lower();
    widget->installEventFilter(dialog->widget.get());
    control->widget = widget;
    control->hwnd = CreateWindowHandle(control.get());
    Controls()[control->hwnd] = control.get();
    // Called directly, because Changed would schedule nothing for a dialog that is not yet
    // visible. Kind and widget must be set by now.
    control->Flush();
    widget->setVisible(control->visible);
    return control;
}

} // namespace

// Creates the dialog hidden, and the caller shows it with ShowWindow. Returns null without a
// template or a running QApplication, which widgets need. The new dialog lives until DestroyWindow
// is called on its handle.
HWND CreateDialogIndirectA(const DialogTemplate* lpTemplate, HWND hWndParent, WindowReceiver* dialogProcedure)
{
    if (!lpTemplate || !QApplication::instance())
        return nullptr;
    EnsureKeyStateTracking();
    auto* dialog = new DialogWindow;
    dialog->widget = std::make_unique<DialogWidget>(dialog);
    DialogWidget* widget = dialog->widget.get();
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (lpTemplate->style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (lpTemplate->style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    widget->setWindowFlags(flags);
    dialog->minimizeBox = lpTemplate->style & WS_MINIMIZEBOX;
    widget->setWindowTitle(FromCodePage(lpTemplate->caption ? lpTemplate->caption : ""));
    QFont font(lpTemplate->fontName ? lpTemplate->fontName : "Sans Serif");
    font.setPointSize(lpTemplate->pointSize > 0 ? lpTemplate->pointSize : 8);
    // The font must be set before the units are measured, since every size and position below is
    // derived from it.
    widget->setFont(font);
    BaseUnits units = FittingTexts(BaseUnitsOf(widget->font()), *lpTemplate, *widget);
    widget->setFixedSize(units.ToX(lpTemplate->cx), units.ToY(lpTemplate->cy));

    dialog->hwnd = CreateWindowHandle(dialogProcedure);
    // Registered before the controls are made, so that the dialog can already be found by its
    // handle while they are.
    Dialogs()[dialog->hwnd] = dialog;
    for (const DialogItemTemplate& item : lpTemplate->items)
        dialog->controls.push_back(MakeControl(item, dialog, units));

    // Centred over the owner, or on the screen.
    QWidget* owner = WidgetOfWindow(hWndParent);
    if (owner)
        SetOwner(widget, owner);  // as message boxes are
    // An owner hidden in the tray gives no useful position, so the dialog is then centred on the
    // screen's free area.
    QRect area = owner && owner->isVisible() ? owner->frameGeometry()
                                             : (widget->screen() ? widget->screen()->availableGeometry() : QRect());
    if (area.isValid())
        widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
    return dialog->hwnd;
}

// Goes through the controls in template order and judges them by their held state, which is right
// even before the widgets are refreshed. If none qualifies, the focus stays where it is.
void SetFocusToFirstTabStop(HWND hDlg)
{
    if (DialogWindow* dialog = FindDialog(hDlg))
        for (auto& c : dialog->controls)
            if ((c->style & WS_TABSTOP) && c->enabled && c->visible) {
                SetFocus(c->hwnd);
                return;
            }
}

void StopRenderingWindows()
{
    // From here on Seen is false for every dialog, so no refresh is scheduled or run. Messages are
    // still answered in full, as they read the held state.
    rendering = false;
}

// Blocks until EndModalLoop or DestroyWindow ends the loop, and returns the result, or -1 if the
// dialog is unknown or was destroyed meanwhile. It neither shows the dialog nor disables the
// owner; both are up to the caller.
int RunModalLoop(HWND hWnd)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return -1;
    QEventLoop loop;
    // Kept so that a loop started inside another one for the same dialog hands back to the outer
    // one when it ends.
    QEventLoop* outer = dialog->modalLoop;
    dialog->modalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    // Looked up again because a handler run by the loop may have destroyed the dialog; the old
    // pointer must not be used after exec.
    dialog = FindDialog(hWnd);
    if (dialog)
        dialog->modalLoop = outer;
    return dialog ? dialog->modalResult : -1;
}

void EndModalLoop(HWND hWnd, int nResult)
{
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        // Stored before the loop is told to quit. quit only marks the loop, so RunModalLoop reads
        // the result after the current handler has returned.
        dialog->modalResult = nResult;
        if (dialog->modalLoop)
            dialog->modalLoop->quit();
    }
}

void SetOwner(QWidget* window, QWidget* owner)
{
    // An owned window offers no minimise of its own: minimised apart from its owner it
    // would leave the owner disabled and nothing to answer on screen, which a desktop
    // user takes for a hung program. Minimising the owner takes it along.
    Qt::WindowFlags flags = window->windowFlags() | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // setWindowFlags hides a window that is showing, so it is called only when something changes.
    if (flags != window->windowFlags())
        window->setWindowFlags(flags);
    // Asking for the id forces the native window into being. Without it windowHandle could be null
    // for a widget not yet shown, and there would be nothing to link.
    window->winId();
    owner->winId();
    window->windowHandle()->setTransientParent(owner->windowHandle());
}

int ExecModalFor(QDialog* dialog, QWidget* owner)
{
    if (!owner)
        return dialog->exec();
    // Modal the way the original system's boxes are: for the owner alone, which the
    // caller has disabled. A Qt modal dialog would also block every other top-level
    // window, the tray icon's among them, and a click on the tray would do nothing.
    SetOwner(dialog, owner);
    dialog->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    int result = 0;
    // Connected before the dialog is shown. The loop is the context object, so the connection ends
    // with it and the references to these locals do not outlive the call.
    QObject::connect(dialog, &QDialog::finished, &loop, [&](int code) {
        result = code;
        loop.quit();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    loop.exec(QEventLoop::DialogExec);
    return result;
}

// Finds the window that must be answered before the owner can go on, or null. If several qualify,
// the last one in Qt's list is returned.
QWidget* ModalWindowOf(QWidget* owner)
{
    QWindow* handle = owner->windowHandle();
    if (!handle)
        return nullptr;
    QWidget* modal = nullptr;
    // Windows linked by SetOwner have the owner's native window as their transient parent. Those
    // run by ExecModalFor are not modal to Qt, so they are recognised by the owner being disabled.
    // A minimized one counts too, as it still waits for an answer.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != owner && w->windowHandle() && w->windowHandle()->transientParent() == handle &&
            (w->isVisible() || w->isMinimized()) && (w->isModal() || !owner->isEnabled()))
            modal = w;
    return modal;
}

void BringUpModalWindows(QWidget* owner)
{
    // Follows the chain, for instance from the main window to a dialog and on to a message box
    // over that dialog. The innermost comes last and so ends up on top and active.
    for (QWidget* w = ModalWindowOf(owner); w; w = ModalWindowOf(w)) {
        if (w->isMinimized() || !w->isVisible())
            w->showNormal();
        w->raise();
        w->activateWindow();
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

// A linear search, as the maps are keyed by handle. Only the exact widget matches: a part inside a
// control gives null, and so does a null widget, which is what Qt reports when nothing has the
// focus.
HWND WindowOfWidget(const QWidget* widget)
{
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

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    DialogWindow* dialog = FindDialog(hDlg);
    Control* control = dialog ? dialog->FindControl(nIDDlgItem) : nullptr;
    return control ? control->hwnd : nullptr;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    // A control's text goes by message into its held state and reaches the screen with the next
    // refresh; a dialog's title is set on the widget at once.
    if (FindControl(hWnd))
        return static_cast<BOOL>(SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        dialog->widget->setWindowTitle(FromCodePage(lpString ? lpString : ""));
        return TRUE;
    }
    return FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (FindControl(hWnd))
        return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                             reinterpret_cast<LPARAM>(lpString)));
    // A buffer size of 0 or less returns 0 and leaves the buffer untouched, as there would be no
    // room even for the terminator.
    if (DialogWindow* dialog = FindDialog(hWnd); dialog && nMaxCount > 0) {
        std::string title = ToCodePage(dialog->widget->windowTitle());
        size_t n = std::min(title.size(), static_cast<size_t>(nMaxCount) - 1);
        std::memcpy(lpString, title.data(), n);
        lpString[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

int GetWindowTextLengthA(HWND hWnd)
{
    if (FindControl(hWnd))
        return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
    // Counted in bytes of the code page without the terminator, so a buffer for GetWindowTextA
    // needs one more.
    if (DialogWindow* dialog = FindDialog(hWnd))
        return static_cast<int>(ToCodePage(dialog->widget->windowTitle()).size());
    return 0;
}

// Returns whether the window was disabled before, not whether the call worked; an unknown handle
// also gives FALSE. Disabling a dialog blocks its widgets in Qt but leaves each control's own
// enabled state as it was.
BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    if (Control* control = FindControl(hWnd)) {
        BOOL wasDisabled = !control->enabled;
        control->enabled = bEnable;
        control->Changed();
        return wasDisabled;
    }
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        BOOL wasDisabled = !dialog->widget->isEnabled();
        dialog->widget->setEnabled(bEnable);
        return wasDisabled;
    }
    return FALSE;
}

BOOL IsWindowEnabled(HWND hWnd)
{
    if (Control* control = FindControl(hWnd))
        return control->enabled;
    if (DialogWindow* dialog = FindDialog(hWnd))
        return dialog->widget->isEnabled();
    return FALSE;
}

// Returns whether the window was visible before. A control only notes the change for the next
// refresh, while a dialog is shown, hidden or minimized at once.
BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    if (Control* control = FindControl(hWnd)) {
        BOOL was = control->visible;
        control->visible = nCmdShow != SW_HIDE;
        control->Changed();
        return was;
    }
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return FALSE;
    QWidget* w = dialog->widget.get();
    BOOL was = w->isVisible();
    switch (nCmdShow) {
    case SW_HIDE:
        w->hide();
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        // A hidden window is shown minimized straight away. changeEvent ignores state changes of a
        // hidden window, so the WM_SIZE is sent from here.
        if (!was) {
            w->showMinimized();
            dialog->SetMinimized(true);
            break;
        }
        // The window hears of it before the window manager does. When its WM_SIZE handler
        // hides it (to the tray), nothing is left to iconify; asking anyway races the
        // iconify against the hide, and the window manager may then map the window iconic
        // when it is next shown, so that the click meant to show it seems lost.
        dialog->SetMinimized(true);
        if (w->isVisible() && !w->isMinimized())
            w->setWindowState(w->windowState() | Qt::WindowMinimized);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        w->showNormal();
        // After showNormal, because the catching up in SetMinimized needs a visible window. The
        // flush in showEvent may still have found the window marked as minimized and done nothing.
        dialog->SetMinimized(false);
        break;
    default:
        w->show();
        break;
    }
    return was;
}

BOOL IsWindowVisible(HWND hWnd)
{
    // A control counts as visible only while its dialog is too, whatever its own state says.
    if (Control* control = FindControl(hWnd))
        return control->visible && IsWindowVisible(control->dialog->hwnd);
    DialogWindow* dialog = FindDialog(hWnd);
    return dialog && dialog->widget->isVisible();
}

BOOL IsIconic(HWND hWnd)
{
    DialogWindow* dialog = FindDialog(hWnd);
    // The state the program was last told by WM_SIZE, which can run ahead of the window manager.
    return dialog && dialog->minimized;
}

HWND SetFocus(HWND hWnd)
{
    // Read before the focus moves, since it is the return value.
    HWND previous = GetFocus();
    if (QWidget* widget = WidgetOfWindow(hWnd))
        widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

HWND GetFocus()
{
    return WindowOfWidget(QApplication::focusWidget());
}

BOOL SetForegroundWindow(HWND hWnd)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return FALSE;
    dialog->widget->raise();
    dialog->widget->activateWindow();
    // With its modal window on top, back from wherever it was.
    BringUpModalWindows(dialog->widget.get());
    return TRUE;
}

// Undoes CreateDialogIndirectA. The handles and map entries go before the objects, so that nothing
// can look up a control or dialog that is being deleted.
BOOL DestroyWindow(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return FALSE;
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        // RunModalLoop is still on the stack with this loop; once it ends, the failed lookup there
        // makes it return -1.
        if (dialog->modalLoop)
            dialog->modalLoop->quit();
        for (auto& c : dialog->controls) {
            Controls().erase(c->hwnd);
            DestroyWindowHandle(c->hwnd);
        }
        Dialogs().erase(hWnd);
        dialog->widget->hide();
        delete dialog;
    }
    DestroyWindowHandle(hWnd);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return nullptr;
    // Reverting drops the appended entries and returns no menu, so a caller wanting to append must
    // ask again with FALSE.
    if (bRevert) {
        dialog->appendedMenu.clear();
        return nullptr;
    }
    // The menu handle is the window's own handle under another type; AppendMenuA casts it back to
    // find the dialog.
    return reinterpret_cast<HMENU>(hWnd);
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem)
{
    DialogWindow* dialog = FindDialog(reinterpret_cast<HWND>(hMenu));
    if (!dialog)
        return FALSE;
    // The text is copied, so the caller's string need not outlive the call. A separator or a null
    // text is stored as an empty string.
    dialog->appendedMenu.push_back({uFlags, uIDNewItem, (uFlags & MF_SEPARATOR) || !lpNewItem ? "" : lpNewItem});
    return TRUE;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint)
{
    DialogWindow* dialog = FindDialog(hWnd);
    // The painter is set only while paintEvent sends WM_PAINT, so a call at another time gets
    // null.
    if (!dialog || !dialog->painter || !lpPaint)
        return nullptr;
    // The device context is the QPainter itself, which DrawIcon casts back. An HDC from elsewhere
    // must not be passed there.
    lpPaint->hdc = reinterpret_cast<HDC>(dialog->painter);
    lpPaint->fErase = FALSE;
    GetClientRect(hWnd, &lpPaint->rcPaint);
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT*)
{
    // Nothing to release: the painter belongs to paintEvent.
    return FindDialog(hWnd) != nullptr;
}

BOOL GetClientRect(HWND hWnd, RECT* lpRect)
{
    QWidget* widget = WidgetOfWindow(hWnd);
    if (!widget || !lpRect)
        return FALSE;
    *lpRect = {0, 0, widget->width(), widget->height()};
    return TRUE;
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon)
{
    auto* painter = reinterpret_cast<QPainter*>(hDC);
    QIcon icon = IconOfHandle(hIcon);
    if (!painter || icon.isNull())
        return FALSE;
    // The first size the icon lists, or 32 by 32 when it lists none.
    QSize size = icon.availableSizes().value(0, QSize(32, 32));
    painter->drawPixmap(x, y, icon.pixmap(size));
    return TRUE;
}

// What happens to a message the dialog's class leaves alone. An unhandled close passes through
// here twice, as SC_CLOSE and then as WM_CLOSE, before it ends as the Cancel command.
LRESULT DefWindowProcA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return 0;
    switch (message) {
    case WM_SYSCOMMAND:
        // The system keeps the low four bits of the command for itself, so they are masked off:
        // 0xF061 is still SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            SendMessageA(hWnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hWnd, SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hWnd, SW_RESTORE);
            break;
        }
        return 0;
    case WM_CLOSE:
        // A dialog's close is its Cancel.
        dialog->Command(IDCANCEL, 0, nullptr);
        return 0;
    case WM_SETICON:
        // Only the big icon is used; a small one is accepted and ignored.
        if (wParam == ICON_BIG)
            dialog->widget->setWindowIcon(IconOfHandle(reinterpret_cast<HICON>(lParam)));
        return 0;
    default:
        return 0;
    }
}
