// What a screen reader is told of the console (what Qt's accessibility bridge hands to
// AT-SPI): every control a name that says what it is, the window a dialog, the group
// box named by the check box that heads it.
#include "tests/console/ConsoleFixture.h"

#include <QAccessible>
#include <QGroupBox>

namespace {

QAccessibleInterface* Reading(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

TEST_F(Console, AScreenReaderHearsEveryControlNamedAndTheWindowAsADialog)
{
    RunConsole([&](CRegSrvDlg& dlg) {
        struct Case {
            int id;
            const char* name;
            QAccessible::Role role;
        };
        for (const Case& c : {Case{IDC_PORT, "Port", QAccessible::EditableText},
                              Case{IDC_START_STOP, "Start Server", QAccessible::Button},
                              Case{IDC_LOG_ENABLE, "Log to file:", QAccessible::CheckBox},
                              Case{IDC_LOG_PATH, "Log file", QAccessible::EditableText},
                              Case{IDC_LOG_BROWSE, "Browse for the log file", QAccessible::Button},
                              Case{IDC_LOG_VIEW, "Log", QAccessible::EditableText},
                              Case{IDC_DATA_ENABLE, "Save User Data To:", QAccessible::CheckBox},
                              Case{IDC_DATA_PATH, "Data file", QAccessible::EditableText},
                              Case{IDC_DATA_BROWSE, "Browse for the data file", QAccessible::Button},
                              Case{IDC_EXIT, "Exit", QAccessible::Button}}) {
            QAccessibleInterface* control = Reading(Widget(dlg, c.id));
            ASSERT_NE(control, nullptr) << c.name;
            EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.name);
            EXPECT_EQ(control->role(), c.role) << c.name;
        }
        QWidget* console = WidgetOfWindow(dlg.GetSafeHwnd());
        EXPECT_EQ(Reading(console)->role(), QAccessible::Dialog);
        EXPECT_EQ(Reading(console)->text(QAccessible::Name).toStdString(), console->windowTitle().toStdString());
        QGroupBox* group = console->findChild<QGroupBox*>();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(Reading(group)->text(QAccessible::Name).toStdString(), "Save User Data To");
    });
}
