/*
 * Goes through a fixed table of control ids and gives each control, looked up in the console
 * window, its name through SetAccessibleName; the controls must exist by then, since GetDlgItem
 * finds only existing ones.
 */
#include "console/ScreenReaderNames.h"

#include "platform/system/windows/Accessibility.h"
#include "platform/system/windows/WinUser.h"
#include "res/resource.h"

void NameConsoleControlsForScreenReaders(HWND console)
{
    static constexpr struct {
        int id;
        const char* name;
    } names[] = {
        {IDC_PORT, "Port"},
        {IDC_LOG_VIEW, "Log"},
        {IDC_LOG_PATH, "Log file"},
        {IDC_LOG_BROWSE, "Browse for the log file"},
        {IDC_DATA_PATH, "Data file"},
        {IDC_DATA_BROWSE, "Browse for the data file"},
    };
    for (const auto& [id, name] : names)
        SetAccessibleName(GetDlgItem(console, id), name);
}
