/*
 * Builds a hidden window and its widgets from a template and wires them to the state the window
 * layer keeps. CreateDialogIndirectA sets the font first, because the dialog units that size the
 * window and place its controls are measured from it, then has MakeControl make one widget per
 * item. What the user types or ticks goes from the widget's signal into its Control, and clicks go
 * on to the dialog as WM_COMMAND; the Control's own state reaches the widget through
 * Control::Flush.
 */
#include "platform/system/windows/DialogFactory.h"

#include "platform/system/windows/Accessibility.h"

#include "platform/system/windows/Icons.h"
#include "platform/system/windows/Keyboard.h"
#include "platform/system/windows/ModalWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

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
    // The signal handlers below keep this plain pointer. Returning the unique_ptr moves only the
    // ownership, so the Control stays at the same address.
    Control* c = control.get();

    QWidget* widget = nullptr;
    if (className == "EDIT" && (item.style & ES_MULTILINE)) {
        auto* edit = new QPlainTextEdit(parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setReadOnly(item.style & ES_READONLY);
        // A read-only edit control still shows its caret, so that its focus can be seen
        // and its text read and selected from the keyboard.
        if (edit->isReadOnly())
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        if (!(item.style & WS_BORDER))
            edit->setFrameShape(QFrame::NoFrame);
        // This signal also fires when Flush sets the text. A read-only box does not write back, so
        // its Control keeps the bytes it was given, even those Qt can only show as replacement
        // characters.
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
        // textEdited comes from the user's editing and not from setText, so a Flush does not write
        // back here.
        QObject::connect(edit, &QLineEdit::textEdited, [c](const QString& typed) {
            c->text = ToCodePage(typed);
        });
        control->kind = ControlKind::Edit;
        widget = edit;
    } else if (className == "BUTTON" && (item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        // clicked, unlike toggled, is not emitted by setChecked, so a BM_SETCHECK from the program
        // sends no BN_CLICKED.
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
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, [c] { c->dialog->Command(c->id, BN_CLICKED, c->hwnd); });
        control->kind = ControlKind::PushButton;
        widget = button;
    } else if (className == "STATIC" && (item.style & SS_TYPEMASK) == SS_ICON) {
        auto* label = new QLabel(parent);
        // An icon item's text is the icon's number in decimal; atoi gives 0 where it starts with
        // no number.
        label->setPixmap(IconPixmap(static_cast<UINT>(std::atoi(control->text.c_str())), 32));
        control->kind = ControlKind::Icon;
        widget = label;
    } else {
        // Any class not matched above ends here as a label. Plain text keeps Qt from reading
        // markup into it.
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        control->kind = ControlKind::Label;
        widget = label;
    }

    widget->setGeometry(units.ToX(item.x), units.ToY(item.y), units.ToX(item.cx), units.ToY(item.cy));
    bool focusable = control->kind != ControlKind::Label && control->kind != ControlKind::GroupBox &&
                     control->kind != ControlKind::Icon;
    widget->setFocusPolicy(!focusable ? Qt::NoFocus : (item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    // The controls a group box surrounds are its siblings, not its children, so it has to lie
    // beneath them or it could cover them and take their clicks.
    if (control->kind == ControlKind::GroupBox)
        widget->lower();
    widget->installEventFilter(dialog->widget.get());
    control->widget = widget;
    control->hwnd = CreateWindowHandle(control.get());
    Controls()[control->hwnd] = control.get();
    // Called directly because the dialog is not shown yet, and ScheduleFlush does nothing for an
    // unseen window.
    control->Flush();
    widget->setVisible(control->visible);
    return control;
}

HWND CreateDialogIndirectA(const DialogTemplate* lpTemplate, HWND hWndParent, WindowReceiver* dialogProcedure)
{
    if (!lpTemplate || !QApplication::instance())
        return nullptr;
    EnsureKeyStateTracking();
    auto* dialog = new DialogWindow;
    dialog->widget = std::make_unique<DialogWidget>(dialog);
    DialogWidget* widget = dialog->widget.get();
    // CustomizeWindowHint turns off Qt's default title bar buttons, so close and minimize are
    // asked for only where the style has them.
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
    widget->setFont(font);
    BaseUnits units = FittingTexts(BaseUnitsOf(widget->font()), *lpTemplate, *widget);
    widget->setFixedSize(units.ToX(lpTemplate->cx), units.ToY(lpTemplate->cy));

    // The handle leads to the caller's receiver, not to the DialogWindow; the table entry below
    // ties the two together.
    dialog->hwnd = CreateWindowHandle(dialogProcedure);
    Dialogs()[dialog->hwnd] = dialog;
    for (const DialogItemTemplate& item : lpTemplate->items)
        dialog->controls.push_back(MakeControl(item, dialog, units));
    DescribeToScreenReaders(dialog);

    // Centred over the owner, or on the screen.
    QWidget* owner = WidgetOfWindow(hWndParent);
    if (owner)
        SetOwner(widget, owner);  // as message boxes are
    // A hidden owner is passed over for the screen; without a screen the rectangle stays invalid
    // and the window is not moved. Over an area 1000 wide from 0, whose centre is 499, a window
    // 300 wide gets its left edge at 349.
    QRect area = owner && owner->isVisible() ? owner->frameGeometry()
                                             : (widget->screen() ? widget->screen()->availableGeometry() : QRect());
    if (area.isValid())
        widget->move(area.center() - QPoint(widget->width() / 2, widget->height() / 2));
    return dialog->hwnd;
}

void SetFocusToFirstTabStop(HWND hDlg)
{
    // Goes in template order and reads the Control's own flags, since a widget's isVisible would
    // be false while the dialog is still hidden. With an unknown handle or no fitting control the
    // focus stays where it is.
    if (DialogWindow* dialog = FindDialog(hDlg))
        for (auto& c : dialog->controls)
            if ((c->style & WS_TABSTOP) && c->enabled && c->visible) {
                SetFocus(c->hwnd);
                return;
            }
}

