#include "platform/system/windows/Accessibility.h"

#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/DialogWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGroupBox>

namespace {

// A dialog window is a plain widget, which Qt reports as a client area ("filler").
QAccessibleInterface* DialogInterface(const QString&, QObject* object)
{
    if (auto* dialog = dynamic_cast<DialogWidget*>(object))
        return new QAccessibleWidget(dialog, QAccessible::Dialog);
    return nullptr;
}

// A check box's name as a group's: what Qt reads of it (its mnemonic's ampersand gone),
// without its closing colon.
QString GroupNameOf(QCheckBox* check)
{
    QString name = QAccessible::queryAccessibleInterface(check)->text(QAccessible::Name);
    while (name.endsWith(':') || name.endsWith(' '))
        name.chop(1);
    return name;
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
                box->setAccessibleName(GroupNameOf(check));
                break;
            }
    }
}
