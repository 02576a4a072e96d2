#include "platform/system/windows/Accessibility.h"

#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/DialogWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QRegularExpression>

namespace {

// A dialog window is a plain widget, which Qt reports as a client area ("filler").
QAccessibleInterface* DialogInterface(const QString&, QObject* object)
{
    if (auto* dialog = dynamic_cast<DialogWidget*>(object))
        return new QAccessibleWidget(dialog, QAccessible::Dialog);
    return nullptr;
}

// A check box's text as a name: without its mnemonic's ampersand and its closing colon.
QString NameOfText(QString text)
{
    text.remove(QRegularExpression("&(?!&)"));
    while (text.endsWith(':') || text.endsWith(' '))
        text.chop(1);
    return text;
}

} // namespace

void SetAccessibleName(HWND control, const char* name)
{
    if (Control* c = FindControl(control))
        c->widget->setAccessibleName(FromCodePage(name));
}

void DescribeToScreenReaders(DialogWindow* dialog)
{
    // Removed first, so that it is installed once however many dialogs are made.
    QAccessible::removeFactory(&DialogInterface);
    QAccessible::installFactory(&DialogInterface);
    for (const auto& group : dialog->controls) {
        auto* box = qobject_cast<QGroupBox*>(group->widget);
        if (!box || !box->title().isEmpty())
            continue;
        for (const auto& control : dialog->controls)
            if (auto* check = qobject_cast<QCheckBox*>(control->widget);
                check && box->geometry().contains(check->geometry())) {
                box->setAccessibleName(NameOfText(check->text()));
                break;
            }
    }
}
